/*
 * Hosts one plug-in instance against the browser's NPAPI functions. Each host is registered under
 * a numeric id. Drain requests scheduled with pluginthreadasynccall use that id to find the host,
 * and find nothing once it is gone. A drain releases deferred browser objects and then runs the
 * queued tasks. The host owns one bridge object per JSAPI and defers any release of a browser
 * object requested off the browser thread. It also converts values in both directions between
 * NPVariant and variant.
 */
#include "NpapiBrowserHost.h"

#include "NPJavascriptObject.h"
#include "NPObjectAPI.h"
#include "NpapiModule.h"

#include <atomic>
#include <iostream>

namespace FB {
namespace Npapi {

namespace {

// Hosts by id: the hand-over from the browser carries only the id, so a call that arrives after
// its host is gone finds nothing and does nothing.
std::mutex& registryMutex()
{
    static std::mutex m;
    return m;
}

std::map<std::uintptr_t, std::weak_ptr<NpapiBrowserHost> >& registry()
{
    static std::map<std::uintptr_t, std::weak_ptr<NpapiBrowserHost> > hosts;
    return hosts;
}

// Ids start at 1 and are never reused, so a stale drain request cannot reach a newer host.
std::atomic<std::uintptr_t> nextHostId(1);

void asyncDrain(void* id)
{
    NpapiBrowserHost::drainHost(id);
}

} // namespace

std::shared_ptr<NpapiBrowserHost> NpapiBrowserHost::create(NPP npp)
{
    // Hosts must be made here, because both the registry entry and shared_from_this depend on
    // shared ownership.
    std::shared_ptr<NpapiBrowserHost> host(new NpapiBrowserHost(npp));
    std::lock_guard<std::mutex> lock(registryMutex());
    registry()[host->_id] = host;
    return host;
}

NpapiBrowserHost::NpapiBrowserHost(NPP npp) : _npp(npp), _id(nextHostId++)
{
}

NpapiBrowserHost::~NpapiBrowserHost()
{
    {
        std::lock_guard<std::mutex> lock(registryMutex());
        // Removed first, so a drain that arrives during destruction finds no host.
        registry().erase(_id);
    }
    if (isMainThread())
    {
        freeRetainedObjects();
    }
    else if (!_bridges.empty() || !_deferredReleases.empty())
    {
        // Browser objects may only be released on the browser thread: these few are left.
        std::cerr << "plug-in host released off the browser thread; " << _bridges.size() + _deferredReleases.size()
                  << " page objects left" << std::endl;
    }
}

void NpapiBrowserHost::drainHost(void* id)
{
    std::shared_ptr<NpapiBrowserHost> host;
    {
        std::lock_guard<std::mutex> lock(registryMutex());
        // The id travels through the browser as the pointer value itself.
        auto found = registry().find(reinterpret_cast<std::uintptr_t>(id));
        if (found != registry().end())
            host = found->second.lock();
    }
    if (!host)
        return;
    // Deferred releases run before the queued tasks.
    host->releaseDeferredObjects();
    host->processQueue();
}

void NpapiBrowserHost::instanceDestroyed()
{
    shutdown();
    // With _npp cleared, canCallBrowser and requestQueueDrain fail from now on.
    _npp = 0;
}

bool NpapiBrowserHost::canCallBrowser() const
{
    return _npp && isMainThread() && !isShutDown() && browserReady();
}

bool NpapiBrowserHost::requestQueueDrain()
{
    if (!_npp || !browser().pluginthreadasynccall)
        return false;
    // Returns true once the request is handed to the browser, not after the drain has run.
    browser().pluginthreadasynccall(_npp, &asyncDrain, reinterpret_cast<void*>(_id));
    return true;
}

JSObjectPtr NpapiBrowserHost::getDOMWindow()
{
    if (!canCallBrowser() || !browser().getvalue)
        return JSObjectPtr();
    NPObject* window = 0;
    // Returns null if the window cannot be obtained now. Each call makes a new wrapper.
    if (browser().getvalue(_npp, NPNVWindowNPObject, &window) != NPERR_NO_ERROR || !window)
        return JSObjectPtr();
    std::shared_ptr<NpapiBrowserHost> self = std::static_pointer_cast<NpapiBrowserHost>(shared_from_this());
    JSObjectPtr result = std::make_shared<NPObjectAPI>(window, self);
    // The browser handed the window over retained; the wrapper holds its own reference.
    releaseObject(window);
    return result;
}

void NpapiBrowserHost::doEvaluateJavaScript(const std::string& script)
{
    if (!canCallBrowser() || !browser().getvalue || !browser().evaluate)
        return;
    NPObject* window = 0;
    if (browser().getvalue(_npp, NPNVWindowNPObject, &window) != NPERR_NO_ERROR || !window)
        return;
    NPString text;
    text.UTF8Characters = script.c_str();
    text.UTF8Length = static_cast<uint32_t>(script.size());
    NPVariant result;
    VOID_TO_NPVARIANT(result);
    // The result is released only when evaluation succeeded; a failing script is ignored.
    if (browser().evaluate(_npp, window, &text, &result))
        releaseVariantValue(&result);
    releaseObject(window);
}

void NpapiBrowserHost::freeRetainedObjects()
{
    if (!isMainThread())
        return;
    std::map<const JSAPI*, NPObject*> bridges;
    // Swapping empties _bridges before any bridge is touched. Each bridge drops its JSAPI before
    // the host's creation reference is released. Page code that still holds the object then gets
    // errors instead of reaching the JSAPI.
    bridges.swap(_bridges);
    for (auto& entry : bridges)
    {
        static_cast<NPJavascriptObject*>(entry.second)->invalidate();
        Npapi::releaseObject(entry.second);
    }
    releaseDeferredObjects();
}

void NpapiBrowserHost::releaseObject(NPObject* object)
{
    if (!object)
        return;
    if (isMainThread())
    {
        Npapi::releaseObject(object);
        return;
    }
    std::lock_guard<std::mutex> lock(_deferredMutex);
    // Off the browser thread, the release waits until the next drain or until freeRetainedObjects.
    _deferredReleases.push_back(object);
}

void NpapiBrowserHost::releaseDeferredObjects()
{
    std::vector<NPObject*> objects;
    {
        std::lock_guard<std::mutex> lock(_deferredMutex);
        objects.swap(_deferredReleases);
    }
    for (NPObject* o : objects)
        Npapi::releaseObject(o);
}

NPObject* NpapiBrowserHost::getScriptableObject(const JSAPIPtr& api)
{
    if (!api || !_npp || !isMainThread())
        return 0;
    // Bridges are keyed by the JSAPI's address, so one JSAPI always gets the same page object.
    // Every call returns an extra reference that the caller owns. Returns null off the browser
    // thread or after the instance is destroyed.
    auto found = _bridges.find(api.get());
    if (found != _bridges.end())
        return retainObject(found->second);
    std::shared_ptr<NpapiBrowserHost> self = std::static_pointer_cast<NpapiBrowserHost>(shared_from_this());
    NPJavascriptObject* bridge = NPJavascriptObject::create(_npp, api, self);
    if (!bridge)
        return 0;
    // The host keeps the reference from creation until freeRetainedObjects.
    _bridges[api.get()] = bridge;
    // Events fired by this JSAPI are delivered through this host.
    api->setEventHost(self);
    return retainObject(bridge);
}

variant NpapiBrowserHost::toVariant(const NPVariant& value)
{
    switch (value.type)
    {
    case NPVariantType_Void:
        return variant();
    case NPVariantType_Null:
        return variant(FBNull());
    case NPVariantType_Bool:
        return variant(static_cast<bool>(value.value.boolValue));
    case NPVariantType_Int32:
        return variant(static_cast<int>(value.value.intValue));
    case NPVariantType_Double:
        return variant(value.value.doubleValue);
    case NPVariantType_String:
    {
        const NPString& s = value.value.stringValue;
        // Copies exactly UTF8Length bytes, since the browser string need not end with a zero.
        return variant(s.UTF8Characters ? std::string(s.UTF8Characters, s.UTF8Length) : std::string());
    }
    case NPVariantType_Object:
    {
        NPObject* object = value.value.objectValue;
        if (!object)
            return variant(FBNull());
        // A bridge coming back from the page unwraps to its JSAPI. An invalidated bridge gives
        // null.
        if (NPJavascriptObject::isBridge(object))
        {
            JSAPIPtr api = static_cast<NPJavascriptObject*>(object)->api;
            return api ? variant(api) : variant(FBNull());
        }
        std::shared_ptr<NpapiBrowserHost> self = std::static_pointer_cast<NpapiBrowserHost>(shared_from_this());
        // Any other object is wrapped in a new NPObjectAPI, which takes its own reference.
        return variant(JSObjectPtr(std::make_shared<NPObjectAPI>(object, self)));
    }
    }
    return variant();
}

void NpapiBrowserHost::toNPVariant(const variant& value, NPVariant& out)
{
    VOID_TO_NPVARIANT(out);
    switch (value.type())
    {
    case variant::Empty:
        return;
    case variant::Null:
        NULL_TO_NPVARIANT(out);
        return;
    case variant::Boolean:
        BOOLEAN_TO_NPVARIANT(value.getBool(), out);
        return;
    case variant::Integer:
        INT32_TO_NPVARIANT(value.getInt(), out);
        return;
    case variant::Double:
        DOUBLE_TO_NPVARIANT(value.getDouble(), out);
        return;
    case variant::String:
    {
        const std::string& text = value.getString();
        // The copy lives in browser memory and belongs to out afterwards.
        char* copy = copyToBrowserMemory(text);
        if (!copy)
            throw script_error("Out of memory");
        STRINGN_TO_NPVARIANT(copy, text.size(), out);
        return;
    }
    case variant::Object:
    {
        // Only NPObjectAPI wrappers pass back as objects; any other JSObject becomes null.
        std::shared_ptr<NPObjectAPI> object = std::dynamic_pointer_cast<NPObjectAPI>(value.getObject());
        if (!object)
        {
            NULL_TO_NPVARIANT(out);
            return;
        }
        // out gets its own reference to the object.
        OBJECT_TO_NPVARIANT(retainObject(object->getNPObject()), out);
        return;
    }
    case variant::API:
    {
        NPObject* bridge = getScriptableObject(value.getAPI());
        if (!bridge)
        {
            // When no bridge is available, for example off the browser thread, the value becomes
            // null.
            NULL_TO_NPVARIANT(out);
            return;
        }
        OBJECT_TO_NPVARIANT(bridge, out);
        return;
    }
    }
}

} // namespace Npapi
} // namespace FB
