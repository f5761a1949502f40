#ifndef TESTBROWSER_PAGEAPI_H
#define TESTBROWSER_PAGEAPI_H

class Browser;

// Defines what a page sees besides the plug-in: console, window, setTimeout and friends, and the
// object `browser` whose functions drive the embedded instances for tests.
void installPageApi(Browser& browser);

#endif
