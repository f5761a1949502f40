#ifndef TESTBROWSER_WINDOWPIXELS_H
#define TESTBROWSER_WINDOWPIXELS_H

#include <string>

typedef struct _XDisplay Display;

// Reads what a window shows from the X server (XGetImage), the way a screenshot does.
namespace WindowPixels
{
// One pixel, (x, y) from the upper-left corner. False outside the window or when the server
// refuses (a window that is not viewable).
bool read(Display* display, unsigned long window, int x, int y, unsigned char rgb[3]);
// The whole window as a PNG file.
bool snapshot(Display* display, unsigned long window, const std::string& path, std::string& error);
}

#endif
