// What the browser reads from the library, and instances it refuses or fails to make.
browser.include('../lib/check.js');
var info = browser.pluginInfo();
check('MIME description', info.mimeDescription,
      'application/x-lumora-fake:fake:Fake plug-in for browser tests;' +
      'application/x-lumora-fake-second::Second fake type;');
check('MIME entries', info.types, [
    {type: 'application/x-lumora-fake', extensions: 'fake', description: 'Fake plug-in for browser tests'},
    {type: 'application/x-lumora-fake-second', extensions: '', description: 'Second fake type'}]);
check('name', info.name, 'Fake plug-in');
check('description', info.description, 'Fake plug-in for browser tests');
check('the default type is the first registered', browser.defaultType, 'application/x-lumora-fake');

var second = browser.embed({type: 'application/x-lumora-fake-second'});
check('description for the instance\'s type', browser.pluginInfo(second).description, 'Second fake type');
checkThrows('an unregistered type is not embedded', function () {
    browser.embed({type: 'application/x-other'});
}, 'no plug-in handles the type application/x-other');
var forced = browser.embed({type: 'application/x-other'}, {force: true});
check('a forced instance of an unregistered type', browser.pluginInfo(forced).description, 'Unknown Description');
checkThrows('NPP_New failing', function () { browser.embed({failnew: '1'}); }, 'NPP_New failed with error 1');
var noScript = browser.embed({noscript: '1'});
check('without a scriptable object there are no methods', noScript.echo, undefined);
check('the element\'s attributes still read', noScript.noscript, '1');
var untyped = browser.embed({width: 10, height: 10});
check('an element without a type gets the default type', untyped.windowInfo().indexOf('width=10'), 11);
browser.exit(0);
