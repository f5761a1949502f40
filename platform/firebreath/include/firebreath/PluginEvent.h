#ifndef FIREBREATH_PLUGINEVENT_H
#define FIREBREATH_PLUGINEVENT_H

#include <firebreath/APITypes.h>

#include <memory>
#include <mutex>
#include <vector>

namespace FB {

// Base of every event the kit sends to a plug-in object; handlers test the dynamic type.
class PluginEvent
{
public:
    virtual ~PluginEvent() {}
};

// Receives events (the plug-in object).
class PluginEventSink
{
public:
    virtual ~PluginEventSink() {}
    // True when the event was handled.
    virtual bool HandleEvent(PluginEvent* event, PluginEventSource* source) = 0;
};

// Sends events to the sinks attached to it (the plug-in window). Sinks are held weakly.
class PluginEventSource
{
public:
    virtual ~PluginEventSource() {}

    void AttachObserver(const PluginEventSinkPtr& sink);
    void DetachObserver(const PluginEventSinkPtr& sink);
    // Sends the event to every attached sink; true when any of them handled it.
    bool SendEvent(PluginEvent* event);

private:
    std::mutex _mutex;
    std::vector<PluginEventSinkWeakPtr> _sinks;
};

} // namespace FB

#endif
