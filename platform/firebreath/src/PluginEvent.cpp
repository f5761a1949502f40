/*
 * Keeps weak references to event sinks and delivers each event to every live one. SendEvent works
 * on a copy of the list, so a sink may attach or detach observers while it handles an event.
 */
#include <firebreath/PluginEvent.h>

#include <algorithm>

namespace FB {

void PluginEventSource::AttachObserver(const PluginEventSinkPtr& sink)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _sinks.push_back(sink);
}

void PluginEventSource::DetachObserver(const PluginEventSinkPtr& sink)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _sinks.erase(std::remove_if(_sinks.begin(), _sinks.end(),
                                [&](const PluginEventSinkWeakPtr& s) {
                                    PluginEventSinkPtr p = s.lock();
                                    // Expired sinks are pruned here as well. Every copy of a sink
                                    // that was attached more than once is removed.
                                    return !p || p == sink;
                                }),
                 _sinks.end());
}

bool PluginEventSource::SendEvent(PluginEvent* event)
{
    std::vector<PluginEventSinkWeakPtr> sinks;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        sinks = _sinks;
    }
    bool handled = false;
    for (const PluginEventSinkWeakPtr& weak : sinks)
    {
        if (PluginEventSinkPtr sink = weak.lock())
            handled = sink->HandleEvent(event, this) || handled;
    }
    return handled;
}

} // namespace FB
