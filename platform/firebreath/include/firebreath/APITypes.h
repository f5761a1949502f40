#ifndef FIREBREATH_APITYPES_H
#define FIREBREATH_APITYPES_H

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Shared names of the plug-in kit. Standard shared and weak pointers and std::function are the
// kit's smart pointers and functors.
namespace FB {

class variant;
class JSAPI;
class JSObject;
class BrowserHost;
class PluginCore;
class PluginWindow;
class PluginEvent;
class PluginEventSource;
class PluginEventSink;
class FactoryBase;

typedef std::vector<variant> VariantList;
typedef std::map<std::string, variant> VariantMap;

typedef std::shared_ptr<JSAPI> JSAPIPtr;
typedef std::weak_ptr<JSAPI> JSAPIWeakPtr;
typedef std::shared_ptr<JSObject> JSObjectPtr;
typedef std::shared_ptr<BrowserHost> BrowserHostPtr;
typedef std::weak_ptr<BrowserHost> BrowserHostWeakPtr;
typedef std::shared_ptr<PluginCore> PluginCorePtr;
typedef std::weak_ptr<PluginCore> PluginCoreWeakPtr;
typedef std::shared_ptr<PluginEventSink> PluginEventSinkPtr;
typedef std::weak_ptr<PluginEventSink> PluginEventSinkWeakPtr;
typedef std::shared_ptr<FactoryBase> FactoryBasePtr;

// A script method: the page's arguments in, the result out.
typedef std::function<variant(const VariantList&)> CallMethodFunctor;
typedef std::function<variant()> GetPropFunctor;
typedef std::function<void(const variant&)> SetPropFunctor;

// Casts between the kit's shared pointers (the plug-in object to its own class, for instance).
template <class T, class U>
std::shared_ptr<T> ptr_cast(const std::shared_ptr<U>& p)
{
    return std::dynamic_pointer_cast<T>(p);
}

} // namespace FB

#endif
