// A playback handed to the globe and then replaced stops: it fires no further "ondateChanged",
// while the playback that replaced it reports as soon as it plays.
browser.include('lib/check.js');
browser.include('lib/api_support.js');

var width = 320, height = 240;
var p = browser.embed({type: 'application/x-lumora', width: width, height: height});
waitFor('the empty view', function () { return colourNear(browser.pixel(5, 5), clearColour); });

// Every event queued before a marker has arrived once the marker's console line has.
var markers = 0;
function queueDrained() {
    var marker = 'drained ' + (++markers);
    p.addserveraddress(marker);
    waitFor('console line ' + marker, function () { return consoleMatches(marker).length === 1; });
}

var dates = [];
p.addEventListener('dateChanged', function (today) { dates.push(today); });
var whole = pageData + '/building/whole.osgb';
browser.assert(p.loadProgressControlToEarth(whole, pageEncoded('schedule.json'), pageEncoded('elementmap.json'),
                                            0, 0, 0, 0, 0, 0), 'the playback reaches the globe');
queueDrained();
browser.assert(consoleMatches('Terravia loadModelToEarth2 node ').length === 1,
               'this page needs the globe stand-in beside the plug-in');
check('setProgressControlSpeed', p.setProgressControlSpeed(2), true);
check('startProgressControl', p.startProgressControl(), true);
waitFor('the first playback reports days', function () { return dates.length >= 3; });

// Replaced while it plays, by a playback that is not started.
check('loadProgressControl', p.loadProgressControl(whole, pageEncoded('schedule.json'), pageEncoded('elementmap.json')),
      true);
queueDrained();
var atReplacement = dates.length;
browser.wait(1500);
queueDrained();
check('days reported after the replacement', dates.length - atReplacement, 0);
check('the current playback is stopped', p.getProgressControlState(), 0);

// The new one reports once it plays.
check('setProgressControlSpeed', p.setProgressControlSpeed(2), true);
check('startProgressControl', p.startProgressControl(), true);
waitFor('the second playback reports days', function () { return dates.length > atReplacement; });
browser.exit(0);
