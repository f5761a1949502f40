// The browser's side of page objects as the plug-in uses them, and what NPN_GetValue answers.
browser.include('../lib/check.js');
var p = browser.embed({type: 'application/x-lumora-fake', width: 40, height: 30});

var target = {a: 1, b: 'two', f: function () { return 3; }};
check('hasProperty of a property', p.objectOp('has', target, 'a'), true);
check('hasProperty of a missing name', p.objectOp('has', target, 'zz'), false);
check('hasMethod of a function', p.objectOp('hasMethod', target, 'f'), true);
check('hasMethod of a text', p.objectOp('hasMethod', target, 'b'), false);
check('getProperty', p.objectOp('get', target, 'b'), 'two');
check('setProperty', p.objectOp('set', target, 'c', 42), true);
check('the page sees the write', target.c, 42);
check('removeProperty', p.objectOp('remove', target, 'a'), true);
check('the page sees the removal', 'a' in target, false);
check('enumerate names the own properties', p.objectOp('keys', target), 'b,f,c');
check('array items through integer identifiers', p.objectOp('sum', [1, 2.5, 3]), 6.5);
check('enumerate of an array gives integer identifiers', p.objectOp('keys', ['x', 'y']), '0#,1#');
check('integer identifier write', p.objectOp('set', target, 7, 'seven'), true);
check('lands on the numbered property', target[7], 'seven');
function Point(x, y) { this.x = x; this.y = y; }
check('construct with a page constructor', p.objectOp('construct', Point, 4, 5).y, 5);
checkThrows('construct with something that is no constructor',
            function () { p.objectOp('construct', {}, 1); }, 'objectOp');
var thrower = {};
Object.defineProperty(thrower, 'bad', {get: function () { throw new Error('getter failed'); }});
checkThrows('a getter that throws fails the plug-in\'s read', function () { p.objectOp('get', thrower, 'bad'); }, 'objectOp');
check('and is reported as a page error', browser.clearPageErrors().length, 1);

// NPN_GetValue and NPN_UserAgent.
[
    ['X display', 'xDisplay', true],
    ['XEmbed supported', 'xEmbed', true],
    ['JavaScript enabled', 'javascript', true],
    ['no windowless mode', 'windowless', false],
    ['no private mode', 'privateMode', false],
    ['the browser window is the instance\'s', 'netscapeWindow', true],
    ['no toolkit (generic error)', 'toolkit', 1],
    ['document origin', 'origin', 'file://'],
].forEach(function (c) { check(c[0], p.browserValue(c[1]), c[2]); });
check('user agent', p.browserValue('userAgent').indexOf('LumoraTestBrowser/1.0'), 0);
browser.exit(0);
