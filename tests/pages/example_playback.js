// The 4D example of plugin/README.md: a page that plays a building's construction schedule back
// day by day, with picking on. Run it on a building written with --whole:
//
//     build/bin/lumora-building --elements 2000 --out /tmp/b --whole
//     xvfb-run -a build/bin/lumora-browser tests/pages/example_playback.js /tmp/b
//
// As a test (page_example_playback) it runs on the build's page data and checks what it shows.
var dir = browser.args[0] || browser.env('LUMORA_BINARY_DIR') + '/testdata/pages/building';
var width = 480, height = 360;

function getAttr(id) { console.log('picked element ' + id); }
var lumora = browser.embed({type: 'application/x-lumora', width: width, height: height});
var days = [];
lumora.ondateChanged = function (today, planned, actual) {
    days.push({today: today, planned: planned});
    console.log(today + '  in progress: ' + planned + (actual ? '  (actual: ' + actual + ')' : ''));
};

// The schedule and the element map go to the plug-in percent-encoded.
var tasks = encodeURIComponent(browser.readFile(dir + '/schedule.json'));
var ids = encodeURIComponent(browser.readFile(dir + '/elementmap.json'));

// The playback is made over the whole building in one file, and it is the only model shown: a
// paged building.tbm loaded with loadfile beside it would stand complete over the storeys that are
// not built yet (its elements do not belong to the playback).
if (!lumora.loadProgressControl(dir + '/whole.osgb', tasks, ids)) {
    console.error('the playback did not load');
    browser.exit(1);
}
lumora.home();                          // the camera around what is shown
lumora.querymodelid(true);              // a click on an element calls getAttr with its id
lumora.setProgressControlSpeed(15);     // days a second
lumora.startProgressControl();          // from the schedule's first day

// ---- The checks of the test: days come in order, and each day shows only what is built by then.
browser.include('lib/check.js');
var clearColour = [201, 218, 245];
waitFor('days shown while playing', function () { return days.length >= 3; }, 120000);
waitFor('the playback ends at the last day', function () { return lumora.getProgressControlState() === 0; }, 300000);
days.forEach(function (d, i) {
    browser.expect(i === 0 || d.today > days[i - 1].today, 'days in order: ' + show(days.map(function (x) { return x.today; })));
});
browser.expect(days.some(function (d) { return d.planned !== ''; }), 'tasks in progress while playing');

// The highest row the building reaches in a column right of the screen texts (-1: none).
function topRow() {
    for (var y = 0; y < height; y += 2)
        if (!colourNear(browser.pixel(Math.floor(width * 0.55), y), clearColour, 12))
            return y;
    return -1;
}
var range = lumora.getProgressControlRange().split(',');
var built = -1;
waitFor('the finished building', function () { built = topRow(); return built > 0; }, 60000);
// Half-way through the schedule the upper storeys are not built: the building is lower.
var start = new Date(range[0]).getTime(), end = new Date(range[1]).getTime();
function day(time) { return new Date(time).toISOString().slice(0, 10); }
var middle = day((start + end) / 2);
check('setProgressControlToday', lumora.setProgressControlToday(middle), true);
var half = -1;
waitFor('half the building on ' + middle, function () { half = topRow(); return half > built + 10; }, 60000);
// Before the first day nothing stands.
check('the day before the schedule', lumora.setProgressControlToday(day(start - 86400000)), true);
waitFor('nothing built before the first day', function () { return topRow() === -1; }, 60000);
console.log('the building reaches row ' + built + ' when finished, row ' + half + ' on ' + middle);
check('no rule of the plug-in interface broken', browser.violations(), []);
browser.exit(0);
