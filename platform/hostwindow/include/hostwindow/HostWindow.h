#ifndef HOSTWINDOW_HOSTWINDOW_H
#define HOSTWINDOW_HOSTWINDOW_H

#include <osg/GraphicsContext>

#include <string>

typedef struct _XDisplay Display;

// A plain X11 top-level window that a host hands to the engine as its native window, the way a
// browser hands its plug-in a child window. Its own display connection only maps the window and
// sends synthetic input; the engine reads input on a connection of its own.
class HostWindow
{
public:
    // Opens the display named by $DISPLAY and maps a window of the given size (1 to 32767
    // pixels a side, as X allows). valid() tells. The window takes part in the window manager's
    // delete protocol: closing it asks instead of killing the connection (see closeRequested).
    // Its WM_CLASS is the program's name and kWindowClass.
    HostWindow(unsigned int width, unsigned int height, const std::string& title = "Lumora");
    ~HostWindow();

    bool valid() const { return _window != 0; }
    unsigned long window() const { return _window; }
    unsigned int width() const { return _width; }
    unsigned int height() const { return _height; }
    Display* display() const { return _display; }

    // Synthetic input delivered to the window like the server's own events. Coordinates are
    // window pixels from the upper-left corner; buttons are X11's (1 left, 2 middle, 3 right).
    void sendButton(int button, bool press, int x, int y);
    void sendMotion(int x, int y);
    // keysym is an X11 key symbol (XK_w, XK_Escape, ...).
    void sendKey(unsigned long keysym, bool press);
    void flush();

    // True once the window manager asked the window to close (a WM_DELETE_WINDOW client
    // message); stays true. Call it from one thread at a time.
    bool closeRequested();

    // A graphics context on this window for a host's own viewer, with the given X input
    // (an event mask) selected on it, since OpenSceneGraph selects none on a window it inherits;
    // null when none can be made.
    osg::ref_ptr<osg::GraphicsContext> createGraphicsContext(long inputMask) const;

    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

private:
    Display* _display;
    unsigned long _window;
    unsigned int _width;
    unsigned int _height;
    unsigned long _wmProtocols;
    unsigned long _wmDeleteWindow;
    bool _closeRequested;
};

// The class (WM_CLASS) of every host window.
extern const char* const kWindowClass;

// Calls XInitThreads once; must come before any other X call of the process.
void initX11Threads();

#endif
