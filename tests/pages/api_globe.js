// The globe methods through a page. With the globe stand-in installed beside the plug-in library
// every call reaches it with its arguments (its NOTICE lines arrive in the console) and the models
// it is given join the scene. Run with the argument "absent" (a plug-in library with no globe
// plug-in beside it), the same calls do nothing and loadProgressControlToEarth loads nothing.
browser.include('lib/check.js');
browser.include('lib/api_support.js');

var present = browser.args[0] !== 'absent';
var width = 320, height = 240;
var p = browser.embed({type: 'application/x-lumora', width: width, height: height});
waitFor('the empty view', function () { return colourNear(browser.pixel(5, 5), clearColour); });

// Every console line queued before a marker has arrived once the marker has.
var markers = 0;
function consoleSettled() {
    var marker = 'marker ' + (++markers);
    p.addserveraddress(marker);
    waitFor('console line ' + marker, function () { return consoleMatches(marker).length === 1; });
}

// The scripting object is made on first use; it reads the globe object and initialises it.
check('version', p.version, '1.0.0.0');
consoleSettled();
check('initPlugin reached the globe once', consoleMatches('Terravia initPlugin viewer=').length, present ? 1 : 0);

var calls = [
    {name: 'loadearthfile', call: function () { return p.loadearthfile('/maps/world.earth'); },
     line: 'Terravia loadearthfile "/maps/world.earth"'},
    {name: 'loadearthmodel', call: function () { return p.loadearthmodel(building); },
     line: 'Terravia loadModelToEarth "' + building + '"'},
    {name: 'loadearthmodel2 with numbers as texts', call: function () {
        return p.loadearthmodel2(building, 1, '2', 3.5, 0, '-10', 90); },
     line: 'Terravia loadModelToEarth2 "' + building + '" (1, 2, 3.5) (0, -10, 90)'},
    {name: 'setviewpoint', call: function () { return p.setviewpoint('116.39,39.91,800'); },
     line: 'Terravia setviewpoint "116.39,39.91,800"'},
    {name: 'a number where a text is expected', call: function () { return p.setviewpoint(42); },
     line: 'Terravia setviewpoint "42"'},
];
calls.forEach(function (c) { check(c.name + ' returns nothing', c.call(), undefined); });
consoleSettled();
calls.forEach(function (c) {
    check(c.name + (present ? ' reaches the globe' : ' reaches nothing'),
          consoleMatches(c.line).length, present ? 1 : 0);
});

// The models given to the globe stand-in join the scene.
p.home();
if (present)
    waitFor('the globe\'s models drawn',
            function () { return !colourNear(browser.pixel(width / 2, height / 2), clearColour); });
else
    check('nothing drawn without a globe', colourNear(settledPicture(width, height, 40)[0], clearColour), true);

// A playback handed to the globe.
var dates = [];
p.addEventListener('dateChanged', function (today) { dates.push(today); });
check('loadProgressControlToEarth', p.loadProgressControlToEarth(pageData + '/building/whole.osgb',
      pageEncoded('schedule.json'), pageEncoded('elementmap.json'), 10, 20, 30, 0, 0, '45'), present);
consoleSettled();
check('the playback reached the globe with its position and turn',
      consoleMatches('Terravia loadModelToEarth2 node ').filter(function (l) {
          return l.indexOf(' (10, 20, 30) (0, 0, 45)') > 0;
      }).length, present ? 1 : 0);
check('the playback is current', p.getProgressControlRange() !== ',', present);
check('setProgressControlToday', p.setProgressControlToday('2017-04-02'), present);
if (present)
    waitFor('its dates reach the page', function () { return dates.length === 1 && dates[0] === '2017-04-02'; });

// Argument rules hold with and without a globe: the numbers are converted first.
checkThrows('an object among the numbers', function () { p.loadearthmodel2('m', {}, 0, 0, 0, 0, 0); },
            'Cannot convert');
checkThrows('one argument too many', function () { p.loadearthmodel2('m', 1, 2, 3, 4, 5, 6, 7); },
            'Too many arguments, expected 7.');
checkThrows('one argument too many for the playback', function () {
    p.loadProgressControlToEarth(1, 2, 3, 4, 5, 6, 7, 8, 9, 10);
}, 'Too many arguments, expected 9.');

// After the detach the globe object is forgotten with the engine.
browser.detach();
check('loadProgressControlToEarth after the detach', p.loadProgressControlToEarth(pageData + '/building/whole.osgb',
      pageEncoded('schedule.json'), pageEncoded('elementmap.json'), 0, 0, 0, 0, 0, 0), false);
check('setviewpoint after the detach', p.setviewpoint('v'), undefined);

check('no rule of the plug-in interface broken', browser.violations(), []);
browser.exit(0);
