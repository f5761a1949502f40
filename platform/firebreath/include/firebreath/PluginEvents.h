#ifndef FIREBREATH_PLUGINEVENTS_H
#define FIREBREATH_PLUGINEVENTS_H

#include <firebreath/PluginEvent.h>

namespace FB {

// Mouse events of the plug-in window; x and y are window pixels from the upper-left corner.
class MouseEvent : public PluginEvent
{
public:
    MouseEvent(double x, double y) : m_x(x), m_y(y) {}
    double m_x;
    double m_y;
};

class MouseButtonEvent : public MouseEvent
{
public:
    enum MouseButton { MouseButton_Left = 0, MouseButton_Right = 1, MouseButton_Middle = 2 };
    MouseButtonEvent(MouseButton button, double x, double y) : MouseEvent(x, y), m_Btn(button) {}
    MouseButton m_Btn;
};

class MouseDownEvent : public MouseButtonEvent
{
public:
    using MouseButtonEvent::MouseButtonEvent;
};

class MouseUpEvent : public MouseButtonEvent
{
public:
    using MouseButtonEvent::MouseButtonEvent;
};

class MouseMoveEvent : public MouseEvent
{
public:
    using MouseEvent::MouseEvent;
};

// The window events: the browser gave the plug-in its window, took it back, or resized it.
class AttachedEvent : public PluginEvent
{
};

class DetachedEvent : public PluginEvent
{
};

class ResizedEvent : public PluginEvent
{
};

} // namespace FB

#endif
