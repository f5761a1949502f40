// Shared by the pages that script nplumora's object (api_*.js, progress_*.js): the page data that
// the build makes (a generated building with its schedule and element map, a sky box and a
// background image), pictures of the window and searches of the console.

var pageData = (browser.env('LUMORA_BINARY_DIR') || '.') + '/testdata/pages';
// The paged building, as the viewer pages its cells in around the eye.
var building = pageData + '/building/building.tbm';
// The same building with every cell in one file and its home view: nothing pages in, so each
// frame of one view draws the same picture (for pages that compare pictures).
var wholeBuilding = pageData + '/building/whole.osgb';
var skyDirectory = pageData + '/sky/';
var backgroundImage = pageData + '/sky/background.jpg';
// What the engine clears an empty view to.
var clearColour = [201, 218, 245];

browser.assert(browser.fileExists(building), 'no page data in ' + pageData + ': build the project first');

// A page-data file as text.
function pageText(name) {
    var text = browser.readFile(pageData + '/building/' + name);
    browser.assert(text !== null, 'cannot read ' + name);
    return text;
}

// A page-data file percent-encoded, as pages hand JSON to the plug-in.
function pageEncoded(name) {
    return encodeURIComponent(pageText(name));
}

// A coarse picture of the window: the colour of every step-th pixel, row by row.
function picture(width, height, step) {
    var samples = [];
    for (var y = step / 2; y < height; y += step)
        for (var x = step / 2; x < width; x += step)
            samples.push(browser.pixel(Math.floor(x), Math.floor(y)));
    return samples;
}

// How many samples of two pictures differ by more than the tolerance in a channel.
function changedSamples(a, b, tolerance) {
    var changed = 0;
    for (var i = 0; i < a.length; ++i)
        if (!colourNear(a[i], b[i], tolerance === undefined ? 12 : tolerance))
            ++changed;
    return changed;
}

// Waits until the frames drawn since the call settle: two pictures in a row that agree.
function settledPicture(width, height, step) {
    var last = picture(width, height, step);
    for (var i = 0; i < 50; ++i) {
        browser.wait(100);
        var next = picture(width, height, step);
        if (changedSamples(last, next, 2) === 0)
            return next;
        last = next;
    }
    return last;
}

// Console lines that contain the text.
function consoleMatches(text) {
    return browser.consoleLines().filter(function (line) { return line.indexOf(text) >= 0; });
}

// Holds a key for a while, the way a person does.
function holdKey(name, milliseconds) {
    browser.keyDown(name);
    browser.wait(milliseconds);
    browser.keyUp(name);
}

// Holds a key or a mouse button down until the view has changed (frames have seen the press),
// then lets it go. For presses that move the walk-through camera: that is how a page knows the
// render thread has handled the press, however slow its frames are.
// At least `samples` samples of a coarse picture must change (default 1).
function holdUntilViewChanges(what, press, release, width, height, samples) {
    var before = picture(width, height, 40);
    var wanted = samples || 1;
    press();
    waitFor(what + ' changes the view',
            function () { return changedSamples(before, picture(width, height, 40)) >= wanted; });
    release();
}

// Waits until every event queued for the page so far has arrived. Events arrive in the order they
// were queued, so once a marker fired now (through testEvent) has arrived, so have all before it.
var eventBarriers = 0;
function eventsDelivered(plugin) {
    var marker = 'barrier ' + (++eventBarriers);
    var arrived = false;
    var listener = function (value) { if (value === marker) arrived = true; };
    plugin.addEventListener('fired', listener);
    plugin.testEvent(marker);
    waitFor('the events queued before ' + marker, function () { return arrived; });
    plugin.removeEventListener('fired', listener);
}
