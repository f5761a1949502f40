#include <hostwindow/HostWindow.h>

#include <osgViewer/api/X11/GraphicsWindowX11>

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <errno.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

const char* const kWindowClass = "Lumora";

void initX11Threads()
{
    static std::once_flag once;
    std::call_once(once, [] { XInitThreads(); });
}

HostWindow::HostWindow(unsigned int width, unsigned int height, const std::string& title)
    : _display(0), _window(0), _width(width), _height(height), _wmProtocols(0), _wmDeleteWindow(0),
      _closeRequested(false)
{
    initX11Threads();
    if (width == 0 || height == 0 || width > 32767 || height > 32767)
        return;
    // A virtual X server refuses a connection now and then right after another client closed
    // its own ("connection reset", "resource temporarily unavailable"): try a few times.
    for (int attempt = 0; attempt < 20 && !_display; ++attempt)
    {
        _display = XOpenDisplay(0);
        if (!_display)
        {
            if (!std::getenv("DISPLAY"))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    if (!_display)
        return;

    const int screen = DefaultScreen(_display);
    XSetWindowAttributes attributes;
    attributes.background_pixel = BlackPixel(_display, screen);
    attributes.event_mask = StructureNotifyMask | ExposureMask;
    _window = XCreateWindow(_display, RootWindow(_display, screen), 0, 0, width, height, 0,
                            CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask,
                            &attributes);
    XStoreName(_display, _window, title.c_str());
    // The window's class, by which window managers and tools (xdotool search --class) find it:
    // the program's name as its instance and "Lumora" as its class.
    if (XClassHint* classHint = XAllocClassHint())
    {
        std::string instance = program_invocation_short_name;
        std::string windowClass = kWindowClass;
        classHint->res_name = &instance[0];
        classHint->res_class = &windowClass[0];
        XSetClassHint(_display, _window, classHint);
        XFree(classHint);
    }
    // Without the delete protocol a window manager's close kills this connection (the program
    // then ends in an X I/O error); with it the window is sent a message and the host decides.
    _wmProtocols = XInternAtom(_display, "WM_PROTOCOLS", False);
    _wmDeleteWindow = XInternAtom(_display, "WM_DELETE_WINDOW", False);
    Atom deleteWindow = static_cast<Atom>(_wmDeleteWindow);
    XSetWMProtocols(_display, _window, &deleteWindow, 1);
    // The process that owns the window, for window managers and for tests that look for it.
    const long pid = static_cast<long>(getpid());
    XChangeProperty(_display, _window, XInternAtom(_display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    XMapWindow(_display, _window);

    // Wait until the server has mapped it, so the first frame draws into a visible window.
    XEvent event;
    do
    {
        XWindowEvent(_display, _window, StructureNotifyMask, &event);
    } while (event.type != MapNotify);
}

HostWindow::~HostWindow()
{
    if (_display)
    {
        if (_window)
            XDestroyWindow(_display, _window);
        XCloseDisplay(_display);
    }
}

void HostWindow::sendButton(int button, bool press, int x, int y)
{
    XEvent event = {};
    event.type = press ? ButtonPress : ButtonRelease;
    event.xbutton.display = _display;
    event.xbutton.window = _window;
    event.xbutton.root = DefaultRootWindow(_display);
    event.xbutton.x = x;
    event.xbutton.y = y;
    event.xbutton.button = button;
    event.xbutton.same_screen = True;
    event.xbutton.time = CurrentTime;
    XSendEvent(_display, _window, True, press ? ButtonPressMask : ButtonReleaseMask, &event);
    flush();
}

void HostWindow::sendMotion(int x, int y)
{
    XEvent event = {};
    event.type = MotionNotify;
    event.xmotion.display = _display;
    event.xmotion.window = _window;
    event.xmotion.root = DefaultRootWindow(_display);
    event.xmotion.x = x;
    event.xmotion.y = y;
    event.xmotion.same_screen = True;
    XSendEvent(_display, _window, True, PointerMotionMask, &event);
    flush();
}

void HostWindow::sendKey(unsigned long keysym, bool press)
{
    XEvent event = {};
    event.type = press ? KeyPress : KeyRelease;
    event.xkey.display = _display;
    event.xkey.window = _window;
    event.xkey.root = DefaultRootWindow(_display);
    event.xkey.keycode = XKeysymToKeycode(_display, keysym);
    event.xkey.same_screen = True;
    XSendEvent(_display, _window, True, press ? KeyPressMask : KeyReleaseMask, &event);
    flush();
}

void HostWindow::flush()
{
    if (_display)
        XSync(_display, False);
}

bool HostWindow::closeRequested()
{
    if (!_display || _closeRequested)
        return _closeRequested;
    XEvent event;
    while (XCheckTypedWindowEvent(_display, _window, ClientMessage, &event))
    {
        if (event.xclient.message_type == static_cast<Atom>(_wmProtocols) && event.xclient.format == 32 &&
            static_cast<unsigned long>(event.xclient.data.l[0]) == _wmDeleteWindow)
            _closeRequested = true;
    }
    return _closeRequested;
}

osg::ref_ptr<osg::GraphicsContext> HostWindow::createGraphicsContext(long inputMask) const
{
    if (!valid())
        return 0;
    osg::ref_ptr<osg::GraphicsContext::Traits> traits = new osg::GraphicsContext::Traits;
    traits->readDISPLAY();
    traits->width = static_cast<int>(_width);
    traits->height = static_cast<int>(_height);
    traits->windowDecoration = false;
    traits->doubleBuffer = true;
    traits->inheritedWindowData = new osgViewer::GraphicsWindowX11::WindowData(static_cast<Window>(_window));
    osg::ref_ptr<osg::GraphicsContext> gc = osg::GraphicsContext::createGraphicsContext(traits.get());
    osgViewer::GraphicsWindowX11* gw = dynamic_cast<osgViewer::GraphicsWindowX11*>(gc.get());
    if (!gw || !gw->valid())
        return 0;
    if (inputMask)
    {
        Display* events = gw->getEventDisplay() ? gw->getEventDisplay() : gw->getDisplay();
        XSelectInput(events, static_cast<Window>(_window), inputMask);
        XFlush(events);
    }
    return gc;
}
