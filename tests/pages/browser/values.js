// Values and calls between the page and a plug-in's scriptable object, both directions.
browser.include('../lib/check.js');
var pageTitle = 'values';
var p = browser.embed({type: 'application/x-lumora-fake', width: 64, height: 48});

// How page values arrive in the plug-in.
[
    ['whole number', 7, 'int32'],
    ['largest int32', 2147483647, 'int32'],
    ['smallest int32', -2147483648, 'int32'],
    ['beyond int32', 2147483648, 'double'],
    ['fraction', 1.5, 'double'],
    ['negative zero', -0, 'double'],
    ['not a number', NaN, 'double'],
    ['text', 'abc', 'string'],
    ['empty text', '', 'string'],
    ['boolean', true, 'bool'],
    ['null', null, 'null'],
    ['undefined', undefined, 'void'],
    ['plain object', {a: 1}, 'object'],
    ['function', function () {}, 'object'],
    ['array', [1, 2], 'object'],
].forEach(function (c) { check('typeOf ' + c[0], p.typeOf(c[1]), c[2]); });
check('no argument at all', p.typeOf(), 'none');

// Text travels as UTF-8 with its length, zero bytes included.
[
    ['empty', '', 0],
    ['ascii', 'abc', 3],
    ['zero byte inside', 'a\u0000b', 3],
    ['two-byte character', '\u00e9', 2],
    ['three-byte character', '\u4e2d\u6587', 6],
].forEach(function (c) { check('UTF-8 length of ' + c[0], p.stringLength(c[1]), c[2]); });

// Values coming back from the plug-in.
check('text with a zero byte comes back whole', p.identity('a\u0000b'), 'a\u0000b');
check('int32 comes back', p.identity(5), 5);
check('double comes back', p.identity(2.25), 2.25);
check('boolean comes back', p.identity(false), false);
check('null comes back', p.identity(null), null);
check('undefined comes back', p.identity(undefined), undefined);
var pageObject = {};
var pageFunction = function () {};
check('a page object comes back as itself', p.identity(pageObject) === pageObject, true);
check('a page function comes back as itself', p.identity(pageFunction) === pageFunction, true);
var child = p.createChild();
check('a plug-in object keeps one proxy', p.identity(child) === child, true);
check('property of a plug-in object', child.value, 42);
check('int32 result', p.add(2, 3), 5);
check('double result', p.add(0.5, 0.25), 0.75);

// Properties and the element.
check('read-only property', p.version, '1.0.0.0');
p.version = 'other';
check('a write to a read-only property is ignored', p.version, '1.0.0.0');
p.testString = 5;
check('a property setter gets the page value', p.testString, '5');
check('an element attribute the plug-in does not know', p.width, '64');
p.expando = 3;
check('an unknown property becomes the page\'s own', p.expando, 3);
check('"in" sees a method', 'echo' in p, true);
check('"in" sees no unknown name', 'nothere' in p, false);
check('the plug-in lists its names', Object.getOwnPropertyNames(p).indexOf('echo') >= 0, true);
check('typeof a method', typeof p.echo, 'function');

// Errors reach the page as exceptions.
checkThrows('message given by the plug-in', function () { p.fail('boom'); }, 'boom');
checkThrows('a method that fails without a message', function () { p.stringLength(5); }, 'stringLength');
checkThrows('an unknown method', function () { p.nothere(); }, 'not callable');

// The plug-in scripting the page while the page scripts the plug-in.
check('the plug-in calls a page function', p.callMe(function (a, b) { return a * b; }, 6, 7), 42);
check('page -> plug-in -> page -> plug-in', p.callMe(function () { return p.add(1, 2); }), 3);
check('the plug-in reads a window property', p.getWindowProperty('pageTitle'), 'values');
check('the plug-in evaluates script', p.evaluate('1 + 2'), 3);
check('evaluations are recorded', browser.evaluations().slice(-1)[0], '1 + 2');
check('the plug-in reads the element through the page', p.elementAttribute('height'), '48');
checkThrows('script evaluated by the plug-in throws', function () { p.evaluate('throw new Error("inner")'); }, 'evaluate');
check('the thrown error is reported once as a page error', browser.clearPageErrors().length, 1);

browser.exit(0);
