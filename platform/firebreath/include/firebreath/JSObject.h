#ifndef FIREBREATH_JSOBJECT_H
#define FIREBREATH_JSOBJECT_H

#include <firebreath/APITypes.h>
#include <firebreath/variant.h>

#include <memory>
#include <string>

namespace FB {

// An object of the page (a function, the window, the console...) held by the plug-in.
// Use it on the browser thread only; InvokeAsync may be called from any thread.
class JSObject : public std::enable_shared_from_this<JSObject>
{
public:
    explicit JSObject(const BrowserHostPtr& host) : _host(host) {}
    virtual ~JSObject() {}

    // Calls a method of the object; an empty name calls the object itself as a function.
    virtual variant Invoke(const std::string& name, const VariantList& args) = 0;
    virtual variant GetProperty(const std::string& name) = 0;
    virtual void SetProperty(const std::string& name, const variant& value) = 0;
    virtual bool HasProperty(const std::string& name) = 0;
    virtual bool HasMethod(const std::string& name) = 0;

    // Queues the call for the browser thread; the queued call keeps this object alive.
    void InvokeAsync(const std::string& name, const VariantList& args);

    // Identifies the page object itself: two wrappers of one page object give the same value.
    virtual const void* identity() const = 0;

    BrowserHostPtr getHost() const { return _host.lock(); }

private:
    BrowserHostWeakPtr _host;
};

} // namespace FB

#endif
