// How the scripting object takes the page's values: argument counts, conversions and the errors
// the page sees; the events and when they arrive; the two properties.
browser.include('lib/check.js');
browser.include('lib/api_support.js');

var width = 320, height = 240;
var p = browser.embed({type: 'application/x-lumora', width: width, height: height});
waitFor('the empty view', function () { return colourNear(browser.pixel(5, 5), clearColour); });
p.loadfile(wholeBuilding);
waitFor('the building drawn', function () { return !colourNear(browser.pixel(width / 2, height / 2), clearColour); });
var atHome = settledPicture(width, height, 20);

// Argument counts.
checkThrows('one argument too many', function () { p.loadfile('a', 'b'); }, 'Too many arguments, expected 1.');
checkThrows('one too many for two', function () { p.setProgressControlRange(1, 2, 3); },
            'Too many arguments, expected 2.');
check('the failed call loaded nothing', changedSamples(atHome, settledPicture(width, height, 20)), 0);
check('a method without arguments ignores three', p.home(1, 'two', {three: 3}), undefined);
check('getters ignore extras', p.getProgressControlToday('x'), '');
check('missing arguments are undefined, converted to the empty value', p.querymodelid(), false);

// Conversions.
var rows = [
    ['a number where a text is expected', function () { return p.addserveraddress(12345); }, undefined],
    ['a text where a bool is expected', function () { return p.querymodelid('false'); }, false],
    ['a number where a bool is expected', function () { return p.querymodelid(0); }, false],
    ['a bool where a text is expected', function () { return p.loadfile(true); }, 'true'],
];
rows.forEach(function (r) { check(r[0], r[1](), r[2]); });
waitFor('the number reached the engine as text',
        function () { return consoleMatches('添加服务器地址: 12345').length === 1; });
p.loadfile(wholeBuilding);
p.selectmaniupltor(2);
holdUntilViewChanges('"w" after selectmaniupltor(2)', function () { browser.keyDown('w'); },
                     function () { browser.keyUp('w'); }, width, height, 8);
p.home();

// Values that do not convert: a script error, and nothing changes. Without a playback the
// progress methods convert nothing and give their plain results.
check('no playback: an object for the speed gives false', p.setProgressControlSpeed({}), false);
check('no playback: an object for the range gives false', p.setProgressControlRange({}, []), false);
check('load a playback', p.loadProgressControl(pageData + '/building/whole.osgb', pageEncoded('schedule.json'),
                                              pageEncoded('elementmap.json')), true);
p.setProgressControlSpeed(7);
checkThrows('an object where a number is expected', function () { p.setProgressControlSpeed({}); }, 'Cannot convert');
checkThrows('an array where an int is expected', function () { p.setProgressControlMode([1, 2]); }, 'Cannot convert');
checkThrows('a word where a number is expected', function () { p.setProgressControlSpeed('fast'); }, 'Cannot convert');
checkThrows('an object where a text is expected', function () { p.selectmaniupltor({}); }, 'Cannot convert');
check('the speed is unchanged', p.getProgressControlSpeed(), 7);
check('the mode is unchanged', p.getProgressControlMode(), 1);
check('a text that is a number converts', p.setProgressControlSpeed(' 12.5 '), true);
check('read back', p.getProgressControlSpeed(), 12.5);

// Events: the page receives them on its own thread, after the call that fired them has returned.
var echoes = [];
var inCall = false;
p.onecho = function (message, counter) { echoes.push([message, counter, inCall]); };
inCall = true;
check('echo returns a text unchanged', p.echo('first'), 'first');
check('echo returns a number unchanged', p.echo(2.5), 2.5);
check('echo returns null unchanged', p.echo(null), null);
inCall = false;
check('no event inside the calls', echoes.length, 0);
waitFor('three echo events', function () { return echoes.length === 3; });
check('messages and counters from 0, delivered after the calls',
      echoes, [['first', 0, false], [2.5, 1, false], [null, 2, false]]);

var fired = [];
p.addEventListener('fired', function (v, b, n) { fired.push([v, b, n]); });
p.testEvent({kind: 'object'});
waitFor('onfired', function () { return fired.length === 1; });
check('onfired passes the value unchanged, then true and 1', [fired[0][0].kind, fired[0][1], fired[0][2]],
      ['object', true, 1]);

// Properties.
check('version', p.version, '1.0.0.0');
p.version = '2.0';
check('writing the version is ignored', p.version, '1.0.0.0');
check('testString starts empty', p.testString, '');
[['text', 'text'], [5, '5'], [2.5, '2.5'], [true, 'true'], [null, '']].forEach(function (w) {
    p.testString = w[0];
    check('testString written ' + show(w[0]), p.testString, w[1]);
});
p.testString = 'kept';
checkThrows('an object written to testString', function () { p.testString = {}; }, 'Cannot convert');
check('testString unchanged', p.testString, 'kept');

check('no rule of the plug-in interface broken', browser.violations(), []);
browser.exit(0);
