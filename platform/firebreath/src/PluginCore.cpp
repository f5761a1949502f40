/*
 * Ties a plug-in instance to its window, its parameters and its root scripting object, and
 * announces readiness to the page. SetWindow attaches the plug-in as a window observer before
 * sending AttachedEvent. ClearWindow sends DetachedEvent before detaching. This order lets the
 * plug-in receive both events.
 */
#include <firebreath/JSAPI.h>
#include <firebreath/JSObject.h>
#include <firebreath/PluginCore.h>
#include <firebreath/PluginEvents.h>

#include <iostream>

namespace FB {

PluginCore::PluginCore() : m_Window(0), m_ready(false)
{
}

PluginCore::~PluginCore()
{
}

void PluginCore::SetWindow(PluginWindow* window)
{
    // Setting the same window again does nothing. A different window first detaches the old one.
    if (m_Window == window)
        return;
    if (m_Window)
        ClearWindow();
    m_Window = window;
    if (!window)
        return;
    window->AttachObserver(shared_from_this());
    AttachedEvent attached;
    window->SendEvent(&attached);
}

void PluginCore::ClearWindow()
{
    PluginWindow* window = m_Window;
    if (!window)
        return;
    DetachedEvent detached;
    window->SendEvent(&detached);
    window->DetachObserver(shared_from_this());
    m_Window = 0;
}

variant PluginCore::getParam(const std::string& name) const
{
    auto found = m_params.find(name);
    // A missing parameter gives an empty variant.
    return found == m_params.end() ? variant() : found->second;
}

JSAPIPtr PluginCore::getRootJSAPI()
{
    // Created on the first request and reused afterwards.
    if (!m_api)
        m_api = createJSAPI();
    return m_api;
}

void PluginCore::setReady()
{
    m_ready = true;
    onPluginReady();

    const std::string onload = getParam("onload").convert_cast<std::string>();
    // Nothing is scheduled without an "onload" parameter or without a host.
    if (onload.empty() || !m_host)
        return;
    JSAPIPtr api = getRootJSAPI();
    // Weak references: if the host or the scripting object is gone when the task runs, nothing is
    // called.
    std::weak_ptr<BrowserHost> weakHost = m_host;
    std::weak_ptr<JSAPI> weakApi = api;
    // The page function named by "onload" is called with the scripting object, on the browser
    // thread, after the creation of the plug-in has returned to the browser.
    m_host->ScheduleOnMainThread([weakHost, weakApi, onload]() {
        BrowserHostPtr host = weakHost.lock();
        JSAPIPtr api = weakApi.lock();
        if (!host || !api)
            return;
        try
        {
            JSObjectPtr window = host->getDOMWindow();
            if (window)
                window->Invoke(onload, VariantList{variant(api)});
        }
        catch (const std::exception& e)
        {
            std::cerr << "onload " << onload << ": " << e.what() << std::endl;
        }
    });
}

} // namespace FB
