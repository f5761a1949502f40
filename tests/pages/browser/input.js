// Mouse and key input: through the window and to NPP_HandleEvent as X events.
browser.include('../lib/check.js');
var p = browser.embed({type: 'application/x-lumora-fake', width: 100, height: 80});

browser.press(10, 20);
browser.release(10, 20, 'right');
browser.move(30, 40);
browser.click(1, 2, 'middle', 0);
browser.click(3, 4, 3, 0);
browser.key('a');
browser.keyDown('Escape');
browser.keyUp('Escape');
check('events reach the plug-in in order with their fields', p.events(),
      'press:1:10:20,release:3:10:20,move:30:40,press:2:1:2,release:2:1:2,' +
      'press:3:3:4,release:3:3:4,keydown:97,keyup:97,keydown:65307,keyup:65307');

// A script left for the next left-button release, as a pick leaves one.
var ids = [];
function getAttr(id) { ids.push(id); }
p.setPendingScript("getAttr('123')");
browser.click(5, 5, 'right', 0);
check('a right release leaves the script waiting', ids, []);
browser.click(5, 5, 'left', 0);
check('the left release evaluates it', ids, ['123']);
browser.click(5, 5, 'left', 0);
check('and only once', ids, ['123']);
check('what the plug-in evaluated', browser.evaluations(), ["getAttr('123')"]);

checkThrows('an unknown key name', function () { browser.key('NoSuchKey'); }, 'unknown key');
checkThrows('an unknown button', function () { browser.click(1, 1, 'fourth'); }, 'button');
browser.detach();
checkThrows('input needs a window', function () { browser.click(1, 1); }, 'no window');
browser.exit(0);
