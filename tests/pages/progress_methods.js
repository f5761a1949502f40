// The progress methods without a playback (before one is loaded, after a load that failed) and
// without an engine (after the window detach): each gives its plain result and changes nothing,
// even for arguments that would not convert. Loads fail for an unreadable model and for texts
// that do not decode to JSON.
browser.include('lib/check.js');
browser.include('lib/api_support.js');

var p = browser.embed({type: 'application/x-lumora', width: 160, height: 120});
var dates = [];
p.ondateChanged = function (today) { dates.push(today); };

var whole = pageData + '/building/whole.osgb';
var schedule = pageEncoded('schedule.json');
var elementMap = pageEncoded('elementmap.json');

// name, arguments, plain result.
var plain = [
    ['getProgressControlState', [], 0],
    ['startProgressControl', [], false],
    ['pauseProgressControl', [true], false],
    ['stopProgressControl', [], false],
    ['getProgressControlMode', [], 0],
    ['setProgressControlMode', [2], false],
    ['getProgressControlRange', [], ','],
    ['setProgressControlRange', ['2017-03-01', '2017-04-01'], false],
    ['getProgressControlToday', [], ''],
    ['setProgressControlToday', ['2017-03-05'], false],
    ['getProgressControlSpeed', [], 0],
    ['setProgressControlSpeed', [30], false],
    ['getProgressControlLoop', [], false],
    ['setProgressControlLoop', [true], false],
    ['setProgressControlAllAlpha', [0.5], false],
    ['setProgressControlChildrenAlpha', ['1.1,1.2', 0.5], false],
    // Values that would not convert are not looked at.
    ['setProgressControlSpeed', [{}], false],
    ['setProgressControlRange', [{}, []], false],
    ['setProgressControlChildrenAlpha', [{}, {}], false],
];
function checkPlain(when) {
    plain.forEach(function (m) {
        check(m[0] + ' ' + when, p[m[0]].apply(p, m[1]), m[2]);
    });
}

checkPlain('before a playback is loaded');
check('loadProgressControlTasks before a playback', p.loadProgressControlTasks(schedule, 1), false);

// Loads that fail leave no playback.
var failed = [
    ['an unreadable model', [pageData + '/building/missing.osgb', schedule, elementMap]],
    ['an empty model path', ['', schedule, elementMap]],
    ['lower-case escapes are not decoded', [whole, schedule.replace(/%7B/g, '%7b'), elementMap]],
    ['an element map that is not JSON', [whole, schedule, '%7B%22a%22']],
    ['no schedule', [whole, '', elementMap]],
];
failed.forEach(function (f) { check(f[0], p.loadProgressControl.apply(p, f[1]), false); });
checkPlain('after failed loads');

// A playback from percent-encoded texts: plus signs are spaces, capital escapes decode.
check('a schedule with "+" for its spaces', p.loadProgressControl(whole, schedule.replace(/%20/g, '+'), elementMap),
      true);
check('it has its dates', p.getProgressControlRange().indexOf('2017-') === 0, true);
check('setProgressControlToday', p.setProgressControlToday('2017-03-05'), true);
waitFor('its date event', function () { return dates.length === 1 && dates[0] === '2017-03-05'; });

// After the detach: no engine, so no playback either.
browser.detach();
checkPlain('after the detach');
check('loadProgressControl after the detach', p.loadProgressControl(whole, schedule, elementMap), false);
check('loadProgressControlTasks after the detach', p.loadProgressControlTasks(schedule, 1), false);
check('loadProgressControlToEarth after the detach',
      p.loadProgressControlToEarth(whole, schedule, elementMap, 0, 0, 0, 0, 0, 0), false);
eventsDelivered(p);
check('no further date events', dates, ['2017-03-05']);

check('no rule of the plug-in interface broken', browser.violations(), []);
browser.exit(0);
