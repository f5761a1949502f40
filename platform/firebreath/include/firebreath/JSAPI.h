#ifndef FIREBREATH_JSAPI_H
#define FIREBREATH_JSAPI_H

#include <firebreath/APITypes.h>
#include <firebreath/variant.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace FB {

// A scripting object of the plug-in as the page sees it: methods, properties and events.
// Methods and properties are used on the browser thread only. FireJSEvent may be called from any
// thread and never runs a page handler itself: it queues the event for the browser thread.
class JSAPI : public std::enable_shared_from_this<JSAPI>
{
public:
    JSAPI() {}
    virtual ~JSAPI();

    virtual std::vector<std::string> getMemberNames() const = 0;
    virtual bool HasMethod(const std::string& name) const = 0;
    virtual bool HasProperty(const std::string& name) const = 0;
    virtual variant GetProperty(const std::string& name) = 0;
    virtual void SetProperty(const std::string& name, const variant& value) = 0;
    virtual void RemoveProperty(const std::string& name);
    virtual variant Invoke(const std::string& name, const VariantList& args) = 0;
    virtual std::string getDescription() const { return "<JSAPI Javascript Object>"; }

    // Page event handlers, kept by event name with its "on" prefix ("onecho"). A handler added
    // twice is called once; a property handler ("plugin.onecho = f") replaces the earlier one.
    // Besides these handlers, an event reaches the page's own function of the event's name
    // (window.onecho) when the page defines one.
    void addEventHandler(const std::string& eventName, const JSObjectPtr& handler);
    void removeEventHandler(const std::string& eventName, const JSObjectPtr& handler);
    void setPropertyHandler(const std::string& eventName, const JSObjectPtr& handler);
    JSObjectPtr getPropertyHandler(const std::string& eventName) const;
    bool hasEventHandlers(const std::string& eventName) const;

    // The host of the page this object was handed to (set by the kit when the page first gets
    // the object, and by handler registration).
    void setEventHost(const BrowserHostPtr& host);

    // Queues the event for the browser thread, where the listeners, the property handler and
    // the page's function of the event's name are called, in that order, with the arguments.
    // Never waits for the page. Dropped when the object never reached a page or the page's host
    // is shut down.
    void FireJSEvent(const std::string& eventName, const VariantList& args);

    // Called by the kit once the plug-in is going away: later calls from the page fail.
    virtual void invalidate() { _valid = false; }
    bool isValid() const { return _valid; }

private:
    struct Handlers
    {
        std::vector<JSObjectPtr> listeners;
        JSObjectPtr property;
    };

    // Browser thread: calls the handlers of a queued event.
    void deliverEvent(const std::string& eventName, const VariantList& args);

    mutable std::mutex _eventMutex;
    std::map<std::string, Handlers> _handlers;
    BrowserHostWeakPtr _eventHost;
    bool _valid = true;
};

} // namespace FB

#endif
