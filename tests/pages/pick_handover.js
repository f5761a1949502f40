// The pick hand-over through the browser: a pick in the render thread leaves a script that only
// the next left-button release evaluates, once; of two picks only the later one counts.
browser.include('lib/check.js');

var folder = browser.args[0] || browser.env('LUMORA_PAGE_BUILDING');
browser.assert(folder && browser.fileExists(folder + '/building.tbm'), 'a generated building');
var picked = [];
function getAttr(id) { picked.push(id); }

var plugin = browser.embed({width: 800, height: 600});
plugin.loadfile(folder + '/building.tbm');
plugin.querymodelid(true);
var clear = [201, 218, 245];
waitFor('the building shows', function () {
    var px = browser.pixel(400, 300);
    return px && !colourNear(px, clear, 8);
}, 120000);

// Two facade walls of the fixture building's home view, one storey above the other: the pier
// between two window openings (the glazing pages in near the building only).
var a = [435, 300];
var b = [435, 358];

// Cells page in after the first picture: wait until both points keep their colour for a second.
var last = '';
var quietSince = 0;
waitFor('the view settles', function () {
    var now = JSON.stringify([browser.pixel(a[0], a[1]), browser.pixel(b[0], b[1])]);
    if (now !== last) {
        last = now;
        quietSince = Date.now();
        return false;
    }
    return Date.now() - quietSince >= 1000;
}, 120000);
var before = {a: browser.pixel(a[0], a[1]), b: browser.pixel(b[0], b[1])};

// A picked element blinks: its pixels change and come back, which shows the pick has happened.
function blinks(point, original) {
    var changed = false;
    return function () {
        var same = colourNear(browser.pixel(point[0], point[1]), original, 6);
        changed = changed || !same;
        return changed && same;
    };
}

browser.press(a[0], a[1], 'left');
waitFor('the pressed element blinks', blinks(a, before.a));
browser.release(a[0], a[1], 'right');
check('a right release evaluates nothing', browser.evaluations().length, 0);
browser.release(a[0], a[1], 'left');
check('the next left release evaluates the pick', picked.length, 1);
browser.release(a[0], a[1], 'left');
check('a second release evaluates nothing more', picked.length, 1);
check('what was evaluated', browser.evaluations(), ["getAttr('" + picked[0] + "')"]);

// Two picks before one release: pressing the blinking element again stops its blink (and picks
// it), pressing the other one starts a blink there.
browser.press(a[0], a[1], 'left');
browser.press(b[0], b[1], 'left');
waitFor('the second element blinks', blinks(b, before.b));
browser.release(b[0], b[1], 'left');
check('one release after two picks evaluates one script', picked.length, 2);
check('the later pick wins', picked[1] !== picked[0], true);
check('no page errors', browser.pageErrors(), []);
browser.exit(0);
