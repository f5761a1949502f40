// A page plays the construction schedule of the generated building and shows the dates that the
// playback reports through "ondateChanged": it loads the playback from percent-encoded JSON,
// starts, pauses, resumes and stops it, sets the range, the speed, looping, the mode and the
// transparency, and reads every setting back.
browser.include('lib/check.js');
browser.include('lib/api_support.js');

var width = 320, height = 240;
var p = browser.embed({type: 'application/x-lumora', width: width, height: height});
waitFor('the empty view', function () { return colourNear(browser.pixel(5, 5), clearColour); });

// What the page shows for each reported day. The handler calls back into the plug-in: the event
// was queued for the page's thread, so no lock of the plug-in is held while it runs.
var shown = [];
var inCall = false;
p.ondateChanged = function (today, planList, actualList) {
    shown.push({today: today, plan: planList, actual: actualList, readBack: p.getProgressControlToday(),
                inCall: inCall});
    console.log('date ' + today + '  planned [' + planList + ']  actual [' + actualList + ']');
};
function lastShown() { return shown.length ? shown[shown.length - 1].today : null; }
function call(f) { inCall = true; try { return f(); } finally { inCall = false; } }

// The schedule's range, as the page reads it from the JSON it hands over: the earliest start and
// the latest finish of the date pairs ('P' planned, 'A' actual) whose finish is not before their
// start.
var tasks = JSON.parse(pageText('schedule.json')).filter(function (t) { return !t.summary; });
function rangeOf(kinds) {
    var start = '', end = '';
    tasks.forEach(function (t) {
        kinds.forEach(function (k) {
            var s = t['start' + k] || '', f = t['finish' + k] || '';
            if (f < s)
                return;
            if (s && (!start || s < start))
                start = s;
            if (f > end)
                end = f;
        });
    });
    return start + ',' + end;
}
var plannedRange = rangeOf(['P']);
var firstDay = plannedRange.split(',')[0];

check('loadProgressControl', p.loadProgressControl(pageData + '/building/whole.osgb', pageEncoded('schedule.json'),
                                                  pageEncoded('elementmap.json')), true);
p.home();
waitFor('the playback drawn', function () { return !colourNear(browser.pixel(width / 2, height / 2), clearColour); });
check('range of the planned dates', p.getProgressControlRange(), plannedRange);
var rangeEnd = plannedRange.split(',')[1];
check('a new playback stands at its range end', p.getProgressControlToday(), rangeEnd);
check('state, mode, speed and loop of a new playback',
      [p.getProgressControlState(), p.getProgressControlMode(), p.getProgressControlSpeed(), p.getProgressControlLoop()],
      [0, 1, 10, false]);

// Play, looping: the playback goes on until the page pauses it, however slow frames and events are
// on a loaded machine. At 4 days a second the schedule's 80 days take 20 s a pass, and every
// frame that moves the day reports it: five reported days take five frames.
check('setProgressControlSpeed', p.setProgressControlSpeed(4), true);
check('speed read back', p.getProgressControlSpeed(), 4);
check('setProgressControlLoop', p.setProgressControlLoop(true), true);
check('startProgressControl', call(function () { return p.startProgressControl(); }), true);
check('playing', p.getProgressControlState(), 1);
waitFor('five reported days', function () { return shown.length >= 5; });
shown.slice(0, 5).forEach(function (s, i) {
    browser.expect(s.today > (i ? shown[i - 1].today : firstDay),
                   'days increase from the range start: ' + show(shown.map(function (x) { return x.today; })));
    browser.expect(!s.inCall, 'the event arrived after the call that fired it');
    browser.expect(s.readBack >= s.today, 'the handler read the date back: ' + s.readBack + ' for ' + s.today);
});
browser.expect(shown.some(function (s) { return s.plan !== ''; }), 'tasks in progress reported while playing');

// Pause: no day passes; resume: days go on.
check('pauseProgressControl', p.pauseProgressControl(true), true);
check('paused', p.getProgressControlState(), 2);
eventsDelivered(p);
var pausedAt = shown.length;
var pausedToday = p.getProgressControlToday();
browser.wait(500);
check('no day passes while paused', [shown.length, p.getProgressControlToday()], [pausedAt, pausedToday]);
check('resume', p.pauseProgressControl(false), true);
check('playing again', p.getProgressControlState(), 1);
waitFor('more days after resuming', function () { return shown.length > pausedAt; });
browser.expect(shown[pausedAt].today > pausedToday, 'the first day after resuming follows the paused one: ' +
               shown[pausedAt].today + ' after ' + pausedToday);
check('stopProgressControl', p.stopProgressControl(), true);
check('stopped', p.getProgressControlState(), 0);
eventsDelivered(p);

// The range: a reversed pair is swapped and its end evaluated at once.
var before = shown.length;
check('setProgressControlRange', call(function () { return p.setProgressControlRange('2017-04-20', '2017-04-01'); }),
      true);
check('the end is today at once', p.getProgressControlToday(), '2017-04-20');
check('its event comes after the call', shown.length, before);
eventsDelivered(p);
check('the range end shown', lastShown(), '2017-04-20');
check('the range read back is still that of the schedule', p.getProgressControlRange(), plannedRange);
check('setProgressControlToday', p.setProgressControlToday('2017-04-05'), true);
eventsDelivered(p);
check('the day set shown', lastShown(), '2017-04-05');
check('getProgressControlToday', p.getProgressControlToday(), '2017-04-05');

// Looping within the range: the days wrap back to its start and the playback goes on.
check('loop read back', p.getProgressControlLoop(), true);
p.setProgressControlSpeed(60);
eventsDelivered(p);
var loopFrom = shown.length;
p.startProgressControl();
waitFor('the days wrap around', function () {
    for (var i = loopFrom + 1; i < shown.length; ++i)
        if (shown[i].today < shown[i - 1].today)
            return true;
    return false;
});
check('still playing after the wrap', p.getProgressControlState(), 1);
shown.slice(loopFrom).forEach(function (s) {
    browser.expect(s.today > '2017-04-01', 'a day after the range start (played days never show it): ' + s.today);
});

// Without looping the playback stops after passing the range end.
p.setProgressControlLoop(false);
check('loop off', p.getProgressControlLoop(), false);
p.startProgressControl();
waitFor('the playback ends by itself', function () { return p.getProgressControlState() === 0; });
browser.expect(p.getProgressControlToday() > '2017-04-20', 'it stands past the range end: ' + p.getProgressControlToday());

// Mode: planned, actual or both.
[2, 3, 1].forEach(function (mode) {
    check('setProgressControlMode ' + mode, p.setProgressControlMode(mode), true);
    check('mode read back', p.getProgressControlMode(), mode);
});

// New dates for the tasks: the actual dates join the range; a later planned finish moves its end.
check('loadProgressControlTasks with the actual dates', p.loadProgressControlTasks(pageEncoded('schedule.json'), 2),
      true);
check('the range of planned and actual dates', p.getProgressControlRange(), rangeOf(['P', 'A']));
var later = JSON.parse(pageText('schedule.json'));
later[later.length - 1].finishP = '2017-12-31';
check('loadProgressControlTasks with a later planned finish',
      p.loadProgressControlTasks(encodeURIComponent(JSON.stringify(later)), 1), true);
check('the range ends at that finish', p.getProgressControlRange().split(',')[1], '2017-12-31');
check('a text that is not JSON', p.loadProgressControlTasks('%5Bnot json', 2), false);

// Transparency, by all and by a list of codes: the building fades out and back in.
p.setProgressControlRange(firstDay, rangeEnd);
var centre = function () { return browser.pixel(width / 2, height / 2); };
waitFor('the whole building shown', function () { return !colourNear(centre(), clearColour); });
check('setProgressControlAllAlpha', p.setProgressControlAllAlpha(0), true);
waitFor('every element transparent', function () { return colourNear(centre(), clearColour); });
check('setProgressControlAllAlpha back', p.setProgressControlAllAlpha(1), true);
waitFor('every element opaque', function () { return !colourNear(centre(), clearColour); });
var codes = tasks.map(function (t) { return t.wbs; });
check('setProgressControlChildrenAlpha by every code, with empty items', 
      p.setProgressControlChildrenAlpha(',' + codes.join(',,') + ',', '0'), true);
waitFor('the listed elements transparent', function () { return colourNear(centre(), clearColour); });
check('an empty list', p.setProgressControlChildrenAlpha('', 1), true);
browser.wait(200);
check('an empty list changes nothing', colourNear(centre(), clearColour), true);
p.setProgressControlChildrenAlpha(codes.join(','), 1);
waitFor('the listed elements opaque again', function () { return !colourNear(centre(), clearColour); });

console.log('days shown by the page: ' + shown.length);
check('no rule of the plug-in interface broken', browser.violations(), []);
browser.exit(0);
