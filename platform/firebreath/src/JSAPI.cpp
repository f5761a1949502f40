/*
 * Keeps, for each event name, a list of listeners plus one property handler, all guarded by
 * _eventMutex. FireJSEvent may run on any thread. It only schedules deliverEvent on the browser
 * thread, through the host last taken from a handler or from setEventHost. Delivery copies the
 * handlers under the lock and calls them without it, so a handler may add or remove handlers while
 * it runs.
 */
#include <firebreath/BrowserHost.h>
#include <firebreath/JSAPI.h>
#include <firebreath/JSObject.h>

#include <algorithm>
#include <iostream>

namespace FB {

namespace {

// Two handlers are the same when both are non-null and share identity(); a null pointer matches
// nothing.
bool sameObject(const JSObjectPtr& a, const JSObjectPtr& b)
{
    return a && b && a->identity() == b->identity();
}

} // namespace

JSAPI::~JSAPI()
{
}

void JSAPI::RemoveProperty(const std::string& name)
{
    throw script_error("Cannot remove the property " + name);
}

// A null handler is ignored. A handler already listed under this name, compared by identity, is
// not added again, so each listener fires once per event. The event host follows the most recently
// added handler.
void JSAPI::addEventHandler(const std::string& eventName, const JSObjectPtr& handler)
{
    if (!handler)
        return;
    std::lock_guard<std::mutex> lock(_eventMutex);
    std::vector<JSObjectPtr>& listeners = _handlers[eventName].listeners;
    for (const JSObjectPtr& existing : listeners)
        if (sameObject(existing, handler))
            return;
    listeners.push_back(handler);
    _eventHost = handler->getHost();
}

void JSAPI::removeEventHandler(const std::string& eventName, const JSObjectPtr& handler)
{
    std::vector<JSObjectPtr> removed;
    {
        std::lock_guard<std::mutex> lock(_eventMutex);
        // An unknown event name returns without creating an entry. stable_partition keeps the
        // remaining listeners in registration order.
        auto found = _handlers.find(eventName);
        if (found == _handlers.end())
            return;
        std::vector<JSObjectPtr>& listeners = found->second.listeners;
        auto keep = std::stable_partition(listeners.begin(), listeners.end(),
                                          [&](const JSObjectPtr& l) { return !sameObject(l, handler); });
        removed.assign(keep, listeners.end());
        listeners.erase(keep, listeners.end());
    }
    // Released outside the lock: releasing a page object may call into the browser.
}

void JSAPI::setPropertyHandler(const std::string& eventName, const JSObjectPtr& handler)
{
    JSObjectPtr previous;
    {
        std::lock_guard<std::mutex> lock(_eventMutex);
        // operator[] creates the entry if needed. previous keeps the old handler alive until the
        // lock is released. A null handler clears the slot but leaves the event host unchanged.
        previous = _handlers[eventName].property;
        _handlers[eventName].property = handler;
        if (handler)
            _eventHost = handler->getHost();
    }
}

JSObjectPtr JSAPI::getPropertyHandler(const std::string& eventName) const
{
    std::lock_guard<std::mutex> lock(_eventMutex);
    auto found = _handlers.find(eventName);
    return found == _handlers.end() ? JSObjectPtr() : found->second.property;
}

bool JSAPI::hasEventHandlers(const std::string& eventName) const
{
    std::lock_guard<std::mutex> lock(_eventMutex);
    auto found = _handlers.find(eventName);
    return found != _handlers.end() && (found->second.property || !found->second.listeners.empty());
}

void JSAPI::setEventHost(const BrowserHostPtr& host)
{
    std::lock_guard<std::mutex> lock(_eventMutex);
    _eventHost = host;
}

void JSAPI::FireJSEvent(const std::string& eventName, const VariantList& args)
{
    BrowserHostPtr host;
    {
        std::lock_guard<std::mutex> lock(_eventMutex);
        host = _eventHost.lock();
    }
    if (!host)
        return;
    // The task holds only a weak reference, so the event is dropped if the JSAPI is destroyed
    // before the task runs. eventName and args are captured by value.
    std::weak_ptr<JSAPI> weakSelf = weak_from_this();
    host->ScheduleOnMainThread([weakSelf, eventName, args]() {
        if (std::shared_ptr<JSAPI> self = weakSelf.lock())
            self->deliverEvent(eventName, args);
    });
}

void JSAPI::deliverEvent(const std::string& eventName, const VariantList& args)
{
    std::vector<JSObjectPtr> targets;
    BrowserHostPtr host;
    {
        std::lock_guard<std::mutex> lock(_eventMutex);
        auto found = _handlers.find(eventName);
        if (found != _handlers.end())
        {
            targets = found->second.listeners;
            if (found->second.property)
                targets.push_back(found->second.property);
        }
        host = _eventHost.lock();
    }
    // Listeners run in registration order, and the property handler runs last. Each is called as a
    // function, with an empty name.
    for (const JSObjectPtr& handler : targets)
    {
        try
        {
            handler->Invoke("", args);
        }
        catch (const std::exception& e)
        {
            // A failing page handler does not stop the others.
            std::cerr << "event " << eventName << ": " << e.what() << std::endl;
        }
    }
    // After the handlers, a window function named like the event, if present, is called with the
    // same arguments.
    if (!host || host->isShutDown())
        return;
    try
    {
        JSObjectPtr window = host->getDOMWindow();
        if (window && window->HasMethod(eventName))
            window->Invoke(eventName, args);
    }
    catch (const std::exception& e)
    {
        std::cerr << "event " << eventName << ": " << e.what() << std::endl;
    }
}

} // namespace FB
