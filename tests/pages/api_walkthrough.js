// A page shows the generated building, walks through it, adds a sky box, switches picking on and
// receives getAttr for a click on an element.
browser.include('lib/check.js');
browser.include('lib/api_support.js');

var width = 320, height = 240;
var picked = [];
function getAttr(id) { picked.push(id); }

var p = browser.embed({type: 'application/x-lumora', width: width, height: height});
waitFor('the empty view', function () { return colourNear(browser.pixel(5, 5), clearColour); });

check('loadfile returns the path it was given', p.loadfile(building), building);
waitFor('the building drawn in the middle of the view',
        function () { return !colourNear(browser.pixel(width / 2, height / 2), clearColour); });

// The walk-through camera moves forward while "w" is held.
check('selectmaniupltor returns nothing', p.selectmaniupltor('2'), undefined);
holdUntilViewChanges('walking forward on "w"', function () { browser.keyDown('w'); },
                     function () { browser.keyUp('w'); }, width, height, 8);
p.home();

// The sky box fills what the building leaves free.
var corner = browser.pixel(3, 3);
check('addSkyBox returns nothing', p.addSkyBox(skyDirectory), undefined);
waitFor('the sky behind the building', function () { return !colourNear(browser.pixel(3, 3), corner); });
console.log('sky at the corner: ' + browser.pixel(3, 3));

// A click on the building with picking on reaches the page's getAttr with the element id. The
// walk-through camera moves back while the left button is down: the release waits for that. The
// view must be still before the press (cells page in around the eye), else a change that is not
// the press's lets the button go before any frame has picked; a click whose pick came too late
// for its release is made again, as a person would.
function click(x, y) {
    settledPicture(width, height, 40);
    holdUntilViewChanges('the left button', function () { browser.press(x, y); },
                         function () { browser.release(x, y); }, width, height);
}
check('querymodelid returns its argument', p.querymodelid(true), true);
for (var tries = 0; picked.length === 0 && tries < 10; ++tries)
    click(width / 2, height / 2);
check('getAttr called for the click, on the release', picked.length, 1);
var id = picked[0];
browser.expect(/^[0-9]+$/.test(id) && +id >= 1001 && +id <= 1400, 'an element id of the building: ' + show(id));
check('the page script the plug-in evaluated', browser.evaluations().indexOf("getAttr('" + id + "')") >= 0, true);
console.log('picked element ' + id);

// With picking off a click reaches nothing.
p.home();
p.querymodelid(false);
click(width / 2, height / 2);
check('no getAttr with picking off', picked.length, 1);

check('no rule of the plug-in interface broken', browser.violations(), []);
browser.exit(0);
