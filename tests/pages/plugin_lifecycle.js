// The plug-in library in the browser: identity, a window of size 0 x 0, script calls while the
// render thread draws, detach, a later window, and destroy.
browser.include('lib/check.js');

var info = browser.pluginInfo();
check('MIME description', info.mimeDescription, 'application/x-lumora::Lumora viewer;');
check('name', info.name, 'Lumora');
check('description', info.description, 'Lumora viewer');

var clear = [201, 218, 245];
var plugin = browser.embed({width: 0, height: 0}, {windowWidth: 320, windowHeight: 240});
waitFor('the engine logs the raw window size', function () { return consoleHas('window size 0 0'); });
waitFor('the window shows the clear colour', function () { return colourNear(browser.pixel(160, 120), clear, 8); });
check('version', plugin.version, '1.0.0.0');

// Script calls while frames are drawn: each waits for the frame lock. The figures are printed,
// not judged; the page only has to get through them.
var slowest = 0;
var started = Date.now();
for (var i = 0; i < 200; ++i) {
    var t = Date.now();
    plugin.home();
    slowest = Math.max(slowest, Date.now() - t);
}
console.log('200 engine calls during rendering took ' + (Date.now() - started) + ' ms, the slowest ' + slowest + ' ms');

var echoes = [];
plugin.addEventListener('echo', function (message, counter) { echoes.push(message); });
browser.detach();
waitFor('the detach is logged', function () { return consoleHas('onWindowDetached'); });
check('engine calls after the detach still answer', plugin.loadfile('nothing.osgt'), 'nothing.osgt');
plugin.echo('after detach');
waitFor('events still reach the page', function () { return echoes.length === 1; });

browser.attach({windowWidth: 320, windowHeight: 240});
browser.wait(1000);
check('a window attached after the detach stays empty', browser.pixel(160, 120), [0, 0, 0]);

var other = browser.embed({type: 'application/x-other', width: 32, height: 32}, {force: true});
check('any MIME type gets the viewer', other.version, '1.0.0.0');
browser.destroy(other);

browser.destroy(plugin);
var lines = browser.consoleLines().length;
browser.wait(500);
check('nothing reaches the page after destroy', browser.consoleLines().length, lines);
check('the plug-in kept the interface\'s rules', browser.violations(), []);
browser.exit(0);
