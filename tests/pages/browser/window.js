// The window an instance gets: what NPWindow says, pixels read back, detach and a new attach.
browser.include('../lib/check.js');
var clear = [201, 218, 245];
var p = browser.embed({type: 'application/x-lumora-fake', width: 200, height: 100});
check('NPWindow carries the element size and X11 data', p.windowInfo(),
      'window=set width=200 height=100 wsinfo=1 depth=24 calls=1');
waitFor('the plug-in paints its window', function () { return colourNear(browser.pixel(10, 10), clear, 0); });
p.setColor(255, 0, 0);
waitFor('and repaints it', function () { return colourNear(browser.pixel(199, 99), [255, 0, 0], 0); });
check('a pixel outside the window', browser.pixel(200, 10), null);

var file = (browser.env('TMPDIR') || '/tmp') + '/lumora-browser-window-page.png';
check('snapshot written', browser.snapshot(file), true);
check('snapshot is a PNG file', browser.readFile(file).substr(1, 3), 'PNG');

browser.detach();
check('detach clears the window', p.windowInfo().indexOf('window=none'), 0);
check('no pixels without a window', browser.pixel(10, 10), null);
browser.attach();
check('a new window arrives', p.windowInfo().indexOf('window=set'), 0);
waitFor('and is painted', function () { return colourNear(browser.pixel(10, 10), [255, 0, 0], 0); });
browser.detach({nullPointer: true});
check('detach by a null pointer', p.windowInfo().indexOf('window=none'), 0);

var zero = browser.embed({type: 'application/x-lumora-fake', width: 0, height: 0},
                         {windowWidth: 40, windowHeight: 30});
check('an element of size 0 x 0 reports it', zero.windowInfo(),
      'window=set width=0 height=0 wsinfo=1 depth=24 calls=1');
waitFor('its window still shows what is painted',
        function () { return colourNear(browser.pixel(39, 29, zero), clear, 0); });

var tiny = browser.embed({type: 'application/x-lumora-fake', width: 0, height: 0});
waitFor('without a window size the window is 1 x 1',
        function () { return colourNear(browser.pixel(0, 0, tiny), clear, 0); });
check('1 x 1 has no second pixel', browser.pixel(1, 0, tiny), null);

var sized = browser.embed({type: 'application/x-lumora-fake'});
check('an element without a size gets 800 x 600', sized.windowInfo(),
      'window=set width=800 height=600 wsinfo=1 depth=24 calls=1');
browser.exit(0);
