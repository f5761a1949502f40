// Every method of the scripting object once through a page: its result and what it does to the
// engine, the playback or the globe, as the page sees it (pixels, page events, console lines);
// then every method again after the window detach, where each gives its result for a missing
// engine and nothing happens.
browser.include('lib/check.js');
browser.include('lib/api_support.js');

var width = 320, height = 240;
var echoes = [], fired = [], dates = [], picked = [];
function getAttr(id) { picked.push(id); }

var p = browser.embed({type: 'application/x-lumora', width: width, height: height});
p.addEventListener('echo', function (message, counter) { echoes.push([message, counter]); });
p.onfired = function (v, b, n) { fired.push([v, b, n]); };
p.ondateChanged = function (today) { dates.push(today); };
waitFor('the empty view', function () { return colourNear(browser.pixel(5, 5), clearColour); });

function centre() { return browser.pixel(width / 2, height / 2); }
function corner() { return browser.pixel(3, 3); }
var atHome = null;
var trackballWalked = null;

// Clicks the middle of the view; the release waits until frames have handled the press (the
// picked element starts to blink).
function clickCentre() {
    var before = centre();
    browser.press(width / 2, height / 2);
    waitFor('the picked element blinks', function () { return !colourNear(centre(), before); });
    browser.release(width / 2, height / 2);
}

var schedule = pageEncoded('schedule.json');
var elementMap = pageEncoded('elementmap.json');
var whole = pageData + '/building/whole.osgb';

// name, arguments, result, result after the detach, what the call did (checked after it).
var methods = [
    ['echo', ['hello'], 'hello', 'hello', function () {
        check('no onecho inside the call', echoes.length, 0);
        waitFor('onecho', function () { return echoes.length === 1; });
        check('onecho carries the message and the first counter of the process', echoes[0], ['hello', 0]);
    }],
    ['testEvent', ['v'], undefined, undefined, function () {
        check('no onfired inside the call', fired.length, 0);
        waitFor('onfired', function () { return fired.length === 1; });
        check('onfired carries the value, true and 1', fired[0], ['v', true, 1]);
    }],
    ['loadfile', [wholeBuilding], wholeBuilding, wholeBuilding, function () {
        waitFor('the building drawn', function () { return !colourNear(centre(), clearColour); });
        atHome = settledPicture(width, height, 20);
    }],
    ['querymodelid', [true], true, true, function () {
        clickCentre();
        check('a click reaches getAttr', picked.length, 1);
        check('with an element id', /^[0-9]+$/.test(picked[0]), true);
        p.querymodelid(false);
        // Still the trackball: "w" does not move it. The view shows whether the frames have handled
        // the key: "r" after it switches the polygon mode, twice more back to filled polygons, so
        // once the filled picture is back, "w" has been handled too (and the blink has ended).
        holdKey('w', 300);
        browser.key('r');
        waitFor('"r" handled after "w"', function () { return changedSamples(atHome, picture(width, height, 20)) > 0; });
        browser.key('r');
        browser.key('r');
        trackballWalked = browser.waitUntil(function () { return changedSamples(atHome, picture(width, height, 20)) === 0; },
                                            120000) ? 0 : changedSamples(atHome, picture(width, height, 20));
    }],
    ['addserveraddress', ['http://127.0.0.1:9/images/'], undefined, undefined, function () {
        waitFor('the address in the console',
                function () { return consoleMatches('添加服务器地址: http://127.0.0.1:9/images/').length === 1; });
    }],
    ['selectmaniupltor', ['2'], undefined, undefined, function () {
        check('the trackball before did not walk', trackballWalked, 0);
        holdUntilViewChanges('walking forward on "w"', function () { browser.keyDown('w'); },
                             function () { browser.keyUp('w'); }, width, height, 8);
    }],
    ['home', [], undefined, undefined, function () {
        waitFor('back at the home view', function () { return changedSamples(atHome, picture(width, height, 20)) === 0; });
    }],
    ['addSkyBox', [skyDirectory], undefined, undefined, function () {
        waitFor('the sky around the building', function () { return !colourNear(corner(), clearColour); });
    }],
    ['addbackground', [backgroundImage], undefined, undefined, function () {
        var sky = corner();
        waitFor('the background image around the building', function () { return !colourNear(corner(), sky); });
    }],
    ['marknodehighlight', [pageData + '/no-such-names.json'], undefined, undefined, null],
    ['clearscene', [], undefined, undefined, function () {
        waitFor('an empty view', function () {
            return colourNear(centre(), clearColour) && colourNear(corner(), clearColour);
        });
    }],
    ['loadearthfile', ['/maps/world.earth'], undefined, undefined, function () {
        waitFor('the globe call', function () { return consoleMatches('Terravia loadearthfile').length === 1; });
    }],
    ['loadearthmodel', [building], undefined, undefined, function () {
        waitFor('the globe call', function () { return consoleMatches('Terravia loadModelToEarth "').length === 1; });
    }],
    ['loadearthmodel2', [building, 1, 2, 3, 4, 5, 6], undefined, undefined, function () {
        waitFor('the globe call', function () {
            return consoleMatches('Terravia loadModelToEarth2 "' + building + '" (1, 2, 3) (4, 5, 6)').length === 1;
        });
    }],
    ['setviewpoint', ['vp'], undefined, undefined, function () {
        waitFor('the globe call', function () { return consoleMatches('Terravia setviewpoint "vp"').length === 1; });
    }],
    ['loadProgressControlToEarth', [whole, schedule, elementMap, 0, 0, 0, 0, 0, 0], true, false, function () {
        waitFor('the playback handed to the globe',
                function () { return consoleMatches('Terravia loadModelToEarth2 node').length === 1; });
    }],
    ['loadProgressControl', [whole, schedule, elementMap], true, false, null],
    ['loadProgressControlTasks', [schedule, 3], true, false, null],
    ['getProgressControlState', [], 0, 0, null],
    ['setProgressControlSpeed', [20], true, false, null],
    ['getProgressControlSpeed', [], 20, 0, null],
    // Looping: the playback goes on until the page pauses it, however slow the frames are.
    ['setProgressControlLoop', [true], true, false, null],
    ['getProgressControlLoop', [], true, false, null],
    ['startProgressControl', [], true, false, function () {
        check('playing', p.getProgressControlState(), 1);
        waitFor('dates while playing', function () { return dates.length >= 2; });
    }],
    ['pauseProgressControl', [true], true, false, function () {
        check('paused', p.getProgressControlState(), 2);
    }],
    ['stopProgressControl', [], true, false, function () {
        check('stopped', p.getProgressControlState(), 0);
    }],
    ['setProgressControlMode', [2], true, false, null],
    ['getProgressControlMode', [], 2, 0, null],
    ['setProgressControlRange', ['2017-03-01', '2017-04-01'], true, false, function () {
        check('the range end is evaluated at once', p.getProgressControlToday(), '2017-04-01');
    }],
    ['getProgressControlRange', [], null, ',', function (result) {
        check('the range of the schedule\'s dates', /^2017-03-01,20[0-9][0-9]-[0-9][0-9]-[0-9][0-9]$/.test(result), true);
    }],
    ['setProgressControlToday', ['2017-03-10'], true, false, function () {
        eventsDelivered(p);
        check('the date event', dates[dates.length - 1], '2017-03-10');
    }],
    ['getProgressControlToday', [], '2017-03-10', '', null],
    ['setProgressControlAllAlpha', [0.5], true, false, null],
    ['setProgressControlChildrenAlpha', ['1.1,,1.2', 0.25], true, false, null],
];

check('every method of the object is in the table', methods.length, 34);
methods.forEach(function (m) {
    var result = p[m[0]].apply(p, m[1]);
    if (m[2] !== null)
        check(m[0] + ' returns', result, m[2]);
    if (m[4])
        m[4](result);
});

// After the detach: no engine, no playback, no globe. Nothing is drawn or called any more; echo,
// testEvent and the properties keep working.
eventsDelivered(p);
browser.detach();
dates = [];
methods.forEach(function (m) {
    check(m[0] + ' after the detach returns', p[m[0]].apply(p, m[1]), m[3]);
});
waitFor('onecho after the detach', function () { return echoes.length === 2; });
check('the counter goes on', echoes[1], ['hello', 1]);
p.testString = 'still';
check('properties after the detach', [p.testString, p.version], ['still', '1.0.0.0']);
eventsDelivered(p);
check('no date event from a playback that is gone', dates, []);

check('no rule of the plug-in interface broken', browser.violations(), []);
browser.exit(0);
