// Events and calls that plug-in threads queue for the page's thread; timers of page and plug-in.
browser.include('../lib/check.js');
var echoes = [];
function onecho(message, counter) { echoes.push([message, counter]); }
var p = browser.embed({type: 'application/x-lumora-fake', width: 64, height: 48});

check('echo answers at once', p.echo('a'), 'a');
check('its event waits for the page\'s thread', echoes.length, 0);
p.echo('b');
waitFor('two echo events', function () { return echoes.length === 2; });
check('events in order, with their counters', echoes, [['a', 0], ['b', 1]]);

var heard = [];
p.addEventListener('ping', function (x, y) { heard.push(x + ':' + y); });
p.fire('ping', 1, 'two');
waitFor('a listener call', function () { return heard.length === 1; });
check('listener arguments', heard[0], '1:two');

p.postMany(200);
waitFor('200 queued calls', function () { return p.asyncOrder().split(',').length === 200; });
check('queued calls run in the order they were queued',
      p.asyncOrder().split(',').every(function (v, i) { return +v === i; }), true);

p.log('from a plug-in thread');
waitFor('a console line from a plug-in thread',
        function () { return browser.consoleLines().indexOf('from a plug-in thread') >= 0; });

// Page timers.
var fired = [];
setTimeout(function () { fired.push('later'); }, 30);
setTimeout(function (x) { fired.push(x); }, 0, 'first');
var cancelled = setTimeout(function () { fired.push('cancelled'); }, 10);
clearTimeout(cancelled);
waitFor('two timers', function () { return fired.length === 2; });
browser.wait(50);
check('timers fire by due time, a cleared one never', fired, ['first', 'later']);

// A plug-in timer.
var ticks = [];
function ontimer(id) { ticks.push(id); }
var timerId = p.scheduleTimer(10);
waitFor('the plug-in timer', function () { return ticks.length === 1; });
check('the timer reports its id', ticks[0], timerId);

// The onload parameter, handled by the plug-in.
var loadedWith = null;
function loaded(o) { loadedWith = o; }
browser.embed({type: 'application/x-lumora-fake', onload: 'loaded'});
waitFor('onload', function () { return loadedWith !== null; });
check('onload receives the scriptable object', loadedWith.version, '1.0.0.0');

browser.exit(0);
