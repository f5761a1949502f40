// Two viewers on one page (run by test_multi_viewer_page with its loopback servers): each loads the
// same paged building from a model server and highlights the list of its own configuration server
// (the object element's "modelconfighost"). The second walks while the first is destroyed and
// created again several times; both keep drawing their own highlight colours.
// Arguments: model address, configuration host of the first viewer, of the second.
browser.include('../lib/check.js');

var model = browser.args[0];
var hostA = browser.args[1], hostB = browser.args[2];
var width = 240, height = 180, step = 8;

function embed(host) {
    return browser.embed({type: 'application/x-lumora', width: width, height: height, modelconfighost: host},
                         {windowWidth: width, windowHeight: height});
}

function reddish(c) { return c !== null && c[0] > 120 && c[1] < 60 && c[2] < 60; }

// Which samples of the viewer's window show the highlight colour.
function redMask(element) {
    browser.use(element);
    var mask = [];
    for (var y = step / 2; y < height; y += step)
        for (var x = step / 2; x < width; x += step)
            mask.push(reddish(browser.pixel(x, y)) ? 1 : 0);
    return mask;
}
function count(mask) { return mask.reduce(function (n, v) { return n + v; }, 0); }
function differing(a, b) {
    var n = 0;
    for (var i = 0; i < a.length; ++i)
        if (a[i] !== b[i])
            ++n;
    return n;
}

// Waits until the viewer shows highlighted elements and its picture of them holds still.
function settledMask(element, what) {
    var last = null, stable = 0;
    for (var i = 0; i < 150 && stable < 4; ++i) {
        browser.wait(100);
        var mask = redMask(element);
        stable = (last !== null && count(mask) > 0 && differing(mask, last) === 0) ? stable + 1 : 0;
        last = mask;
    }
    browser.expect(stable >= 4, what + ': the highlighted picture never settled');
    return last;
}

var a = embed(hostA);
var b = embed(hostB);
check('the first viewer loads', a.loadfile(model), model);
check('the second viewer loads', b.loadfile(model), model);
var refA = settledMask(a, 'first viewer');
var refB = settledMask(b, 'second viewer');
console.log('highlighted samples: first ' + count(refA) + ', second ' + count(refB) +
            ', differing ' + differing(refA, refB));
browser.assert(count(refA) > 0 && count(refB) > 0, 'both viewers highlight something');
browser.assert(differing(refA, refB) > 4, 'the two lists highlight different elements');
var tolerance = Math.max(3, Math.floor(Math.min(count(refA), count(refB)) / 10));

// The second viewer walks (first-person camera, 'w' held) while the first goes and comes back.
browser.use(b);
b.selectmaniupltor('2');
for (var round = 0; round < 3; ++round) {
    browser.use(b);
    browser.keyDown(round % 2 === 0 ? 'w' : 's');
    browser.wait(300);
    browser.use(a);
    browser.destroy();
    browser.use(b);
    browser.wait(400);
    browser.keyUp(round % 2 === 0 ? 'w' : 's');
    a = embed(hostA);
    check('the first viewer loads again (round ' + round + ')', a.loadfile(model), model);
    browser.use(b);
    browser.keyDown('s');
    browser.wait(200);
    browser.keyUp('s');
}

// Back home, each shows its own list in its own colours.
b.selectmaniupltor('1');
b.home();
var endA = settledMask(a, 'first viewer at the end');
var endB = settledMask(b, 'second viewer at the end');
console.log('at the end: first differs from its own by ' + differing(endA, refA) + ' and from the other\'s by ' +
            differing(endA, refB) + '; second by ' + differing(endB, refB) + ' and ' + differing(endB, refA));
browser.expect(differing(endA, refA) <= tolerance, 'the first viewer shows its own highlight');
browser.expect(differing(endB, refB) <= tolerance, 'the second viewer shows its own highlight');
browser.expect(differing(endB, refA) > tolerance, 'the second viewer does not show the first one\'s list');
browser.exit(0);
