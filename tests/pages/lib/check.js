// Checks shared by the test pages. A failed check is counted and the page goes on; the page
// ends with a failing exit code when any check failed.

function show(value) {
    if (typeof value === 'string')
        return JSON.stringify(value);
    if (typeof value === 'object' && value !== null) {
        try { return JSON.stringify(value); } catch (e) { return String(value); }
    }
    return String(value);
}

function same(actual, expected) {
    if (typeof expected === 'object' && expected !== null)
        return show(actual) === show(expected);
    if (typeof expected === 'number' && isNaN(expected))
        return typeof actual === 'number' && isNaN(actual);
    return actual === expected;
}

// check('what', actual, expected): strict equality, or equal JSON for arrays and objects.
function check(name, actual, expected) {
    return browser.expect(same(actual, expected),
                          name + ': expected ' + show(expected) + ', got ' + show(actual));
}

// checkThrows('what', fn, 'part of the message'): fn must throw an error whose message holds
// the given text.
function checkThrows(name, fn, messagePart) {
    try {
        fn();
    } catch (e) {
        var message = (e && e.message !== undefined) ? String(e.message) : String(e);
        return browser.expect(message.indexOf(messagePart) >= 0,
                              name + ': expected an error with ' + show(messagePart) + ', got ' + show(message));
    }
    return browser.expect(false, name + ': expected an error, none was thrown');
}

// waitFor('what', predicate[, timeoutMs]): runs the browser's main loop until predicate() holds;
// the time-out (default 2 minutes) only guards against a hang: on a loaded machine frames and
// events may take seconds.
function waitFor(name, predicate, timeoutMs) {
    return browser.expect(browser.waitUntil(predicate, timeoutMs || 120000), name + ': did not happen');
}

// Pixel colour check with a tolerance per channel.
function colourNear(pixel, rgb, tolerance) {
    if (!pixel)
        return false;
    var t = tolerance === undefined ? 8 : tolerance;
    for (var i = 0; i < 3; ++i)
        if (Math.abs(pixel[i] - rgb[i]) > t)
            return false;
    return true;
}

// True when a console line holds the text (the plug-in's log lines end with their own newline).
function consoleHas(text) {
    return browser.consoleLines().some(function (line) { return line.indexOf(text) >= 0; });
}
