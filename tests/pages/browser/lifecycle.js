// Destroying instances: their objects, their queued events and the instances left.
browser.include('../lib/check.js');
var late = [];
function onecho(message) { late.push(message); }

var a = browser.embed({type: 'application/x-lumora-fake', width: 32, height: 32});
var b = browser.embed({type: 'application/x-lumora-fake', width: 32, height: 32});
check('two instances', browser.instanceCount(), 2);
var child = a.createChild();
var keptMethod = a.echo;
var before = browser.liveObjects();
// b's scriptable object is asked for on its first use only: a's and the child are alive.
check('scriptable object and child of the scripted instance', before, 2);

browser.destroy(a);
check('one instance left', browser.instanceCount(), 1);
check('the destroyed instance\'s objects are released', browser.liveObjects(), before - 2);
checkThrows('a method kept from a destroyed instance', function () { keptMethod('x'); }, 'gone');
check('the destroyed element reaches no plug-in', a.echo, undefined);
check('objects of the destroyed instance answer nothing', child.value, undefined);
check('the other instance still works', b.echo('still'), 'still');
waitFor('its event', function () { return late.length === 1; });

b.echo('queued');
browser.destroy(b);
browser.wait(50);
check('an event queued before the destroy never reaches the page', late, ['still']);
check('no instance left', browser.instanceCount(), 0);
check('every plug-in object released', browser.liveObjects(), 0);
browser.exit(0);
