// Loads a generated building into the plug-in, turns picking on, clicks the middle of the view and
// reports the picked element's id through getAttr.
//
//   build/bin/lumora-building --elements 400 --out /tmp/building
//   xvfb-run -a build/bin/lumora-browser tests/pages/pick_building.js /tmp/building
//
// (ctest runs it on a building its fixture generates, named by LUMORA_PAGE_BUILDING.)
browser.include('lib/check.js');

var folder = browser.args[0] || browser.env('LUMORA_PAGE_BUILDING');
browser.assert(folder && browser.fileExists(folder + '/building.tbm'),
               'a generated building: give its folder as the page argument');

var picked = [];
function getAttr(id) {
    picked.push(id);
    console.log('picked element ' + id);
}

var plugin = browser.embed({width: 800, height: 600});
plugin.loadfile(folder + '/building.tbm');
plugin.querymodelid(true);

var clear = [201, 218, 245];
waitFor('the building shows in the middle of the view', function () {
    var px = browser.pixel(400, 300);
    return px && !colourNear(px, clear, 8);
}, 120000);

// A click as a person makes it: the pick happens in a frame while the button is down, and the
// release hands the page its script. A slow frame leaves the script for the next release.
for (var tries = 0; picked.length === 0 && tries < 20; ++tries)
    browser.click(400, 300, 'left', 300);
check('one element picked', picked.length, 1);
check('its id is a number', /^-?[0-9]+$/.test(picked[0]), true);
check('the page got exactly the script of the pick', browser.evaluations()[0], "getAttr('" + picked[0] + "')");
browser.exit(0);
