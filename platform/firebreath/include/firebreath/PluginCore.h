#ifndef FIREBREATH_PLUGINCORE_H
#define FIREBREATH_PLUGINCORE_H

#include <firebreath/APITypes.h>
#include <firebreath/BrowserHost.h>
#include <firebreath/PluginEvent.h>
#include <firebreath/PluginWindow.h>
#include <firebreath/variant.h>

#include <memory>
#include <string>

namespace FB {

// Base of a plug-in object: one per embedded object element, made by the plug-in library's
// factory and driven by the kit on the browser thread. The kit keeps it in a shared pointer;
// shared_from_this() gives the object its own shared self-reference.
//
// The kit's order: SetHost, setParams, setReady (onPluginReady); SetWindow when the browser gives
// a window; at the end the host is shut down, then ClearWindow, then shutdown(), then the
// object is released.
class PluginCore : public PluginEventSink, public std::enable_shared_from_this<PluginCore>
{
public:
    PluginCore();
    ~PluginCore() override;

    // Hooks for the plug-in.
    bool HandleEvent(PluginEvent* event, PluginEventSource* source) override { (void)event; (void)source; return false; }
    virtual void onPluginReady() {}
    virtual void shutdown() {}
    virtual JSAPIPtr createJSAPI() = 0;
    virtual bool isWindowless() { return false; }

    // Kit operations.
    virtual void SetHost(const BrowserHostPtr& host) { m_host = host; }
    BrowserHostPtr getHost() const { return m_host; }
    // Takes the window, attaches this object to its events and sends it an AttachedEvent.
    virtual void SetWindow(PluginWindow* window);
    // Sends a DetachedEvent to the current window's sinks and forgets the window.
    virtual void ClearWindow();
    PluginWindow* GetWindow() const { return m_Window; }
    virtual void setParams(const VariantMap& params) { m_params = params; }
    // A parameter of the object element, empty when it was not given.
    variant getParam(const std::string& name) const;
    // Declares the plug-in ready: onPluginReady, then, when the element names an "onload"
    // function, the root scripting object is made and that page function is called with it
    // (queued for the browser thread).
    virtual void setReady();
    bool isReady() const { return m_ready; }

    // The root scripting object: made through createJSAPI on first use and cached.
    JSAPIPtr getRootJSAPI();

protected:
    BrowserHostPtr m_host;
    PluginWindow* m_Window;
    JSAPIPtr m_api;
    VariantMap m_params;
    bool m_ready;
};

} // namespace FB

#endif
