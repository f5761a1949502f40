#ifndef FIREBREATH_PLUGINWINDOW_H
#define FIREBREATH_PLUGINWINDOW_H

#include <firebreath/PluginEvent.h>

#include <cstdint>

namespace FB {

// The plug-in's native child window: an X11 window on this platform. It is the source of the
// window and mouse events the plug-in object receives.
class PluginWindow : public PluginEventSource
{
public:
    // display is the browser's X display connection (may be null); window is the X11 Window id.
    PluginWindow(void* display, unsigned long window, std::uint32_t width, std::uint32_t height)
        : _display(display), _window(window), _width(width), _height(height)
    {
    }

    unsigned long getNativeWindow() const { return _window; }
    void* getDisplay() const { return _display; }
    std::uint32_t getWindowWidth() const { return _width; }
    std::uint32_t getWindowHeight() const { return _height; }
    void setWindowSize(std::uint32_t width, std::uint32_t height)
    {
        _width = width;
        _height = height;
    }

private:
    void* _display;
    unsigned long _window;
    std::uint32_t _width;
    std::uint32_t _height;
};

} // namespace FB

#endif
