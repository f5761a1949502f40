#ifndef TESTBROWSER_BROWSERFUNCS_H
#define TESTBROWSER_BROWSERFUNCS_H

#include <npapi/npapi.h>

// Fills the table of browser functions that the plug-in receives in NP_Initialize.
void fillBrowserFuncs(NPNetscapeFuncs& funcs);

// The user agent text the browser reports.
const char* browserUserAgent();

#endif
