/*
 * Implements the browser-side class of the scripting bridge. Each NPClass callback looks up the
 * bridge's JSAPI and host, converts NPVariants through the host, and forwards the call. A C++
 * exception inside invoke, getProperty, setProperty or removeProperty is passed to the browser as
 * a script exception, and the callback returns false. The has* and enumerate callbacks just return
 * false. Event registration methods and "on<event>" properties are served here when the JSAPI has
 * no member of that name.
 */
#include "NPJavascriptObject.h"

#include "NpapiBrowserHost.h"
#include "NpapiModule.h"

#include <firebreath/JSExceptions.h>
#include <firebreath/JSObject.h>

#include <exception>
#include <vector>

namespace FB {
namespace Npapi {

namespace {

NPJavascriptObject* self(NPObject* o)
{
    return static_cast<NPJavascriptObject*>(o);
}

bool isEventMethod(const std::string& name)
{
    return name == "addEventListener" || name == "removeEventListener" || name == "attachEvent" ||
           name == "detachEvent";
}

// "on<event>" names that the scripting object does not use for a member of its own hold one
// page handler each.
bool isEventProperty(const JSAPI& api, const std::string& name)
{
    // "on" alone does not count. "onload" counts unless the JSAPI defines an onload property or
    // method.
    return name.size() > 2 && name.compare(0, 2, "on") == 0 && !api.HasProperty(name) && !api.HasMethod(name);
}

// The JSAPI and host of a live bridge, else a script error.
struct Target
{
    JSAPIPtr api;
    std::shared_ptr<NpapiBrowserHost> host;
};

// Throws once invalidate has cleared api, once the host has been destroyed, or while the JSAPI
// reports itself invalid.
Target target(NPObject* o)
{
    Target t;
    t.api = self(o)->api;
    t.host = self(o)->host.lock();
    if (!t.api || !t.host || !t.api->isValid())
        throw object_invalidated();
    return t;
}

bool fail(NPObject* o, const std::string& message)
{
    setException(o, message);
    return false;
}

VariantList arguments(NpapiBrowserHost& host, const NPVariant* args, uint32_t count)
{
    VariantList list;
    list.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
        list.push_back(host.toVariant(args[i]));
    return list;
}

variant eventMethod(JSAPI& api, const std::string& name, const VariantList& args)
{
    if (args.size() < 2)
        throw invalid_arguments(name + " needs an event name and a function");
    const std::string event = args[0].convert_cast<std::string>();
    JSObjectPtr handler = args[1].convert_cast<JSObjectPtr>();
    // Both styles share one key: addEventListener("load", f) and attachEvent("onload", f) both
    // register under "onload". That is also the key used by the "onload" property handler.
    // Arguments past the second are ignored.
    const bool bare = name == "addEventListener" || name == "removeEventListener";
    const std::string key = bare ? "on" + event : event;
    if (name == "addEventListener" || name == "attachEvent")
        api.addEventHandler(key, handler);
    else
        api.removeEventHandler(key, handler);
    return variant();
}

// Called by the browser from createobject. The members are filled in afterwards by create.
NPObject* allocate(NPP, NPClass*)
{
    return new NPJavascriptObject;
}

void deallocate(NPObject* o)
{
    delete self(o);
}

void invalidateObject(NPObject* o)
{
    self(o)->invalidate();
}

bool hasMethod(NPObject* o, NPIdentifier id)
{
    try
    {
        Target t = target(o);
        const std::string name = identifierName(id);
        // Any lookup failure, including an invalidated bridge, reports no method rather than an
        // error.
        return t.api->HasMethod(name) || isEventMethod(name);
    }
    catch (const std::exception&)
    {
        return false;
    }
}

bool invoke(NPObject* o, NPIdentifier id, const NPVariant* args, uint32_t count, NPVariant* result)
{
    try
    {
        Target t = target(o);
        const std::string name = identifierName(id);
        const VariantList list = arguments(*t.host, args, count);
        variant value;
        // A JSAPI method of the same name takes precedence over the built-in event methods.
        if (!t.api->HasMethod(name) && isEventMethod(name))
            value = eventMethod(*t.api, name, list);
        else
            value = t.api->Invoke(name, list);
        // The result is written only when the browser passed a place for it.
        if (result)
            t.host->toNPVariant(value, *result);
        return true;
    }
    catch (const std::exception& e)
    {
        return fail(o, e.what());
    }
    catch (...)
    {
        return fail(o, "Unknown error");
    }
}

bool invokeDefault(NPObject* o, const NPVariant*, uint32_t, NPVariant*)
{
    return fail(o, "The object is not a function");
}

bool hasProperty(NPObject* o, NPIdentifier id)
{
    try
    {
        Target t = target(o);
        const std::string name = identifierName(id);
        return t.api->HasProperty(name) || isEventProperty(*t.api, name);
    }
    catch (const std::exception&)
    {
        return false;
    }
}

bool getProperty(NPObject* o, NPIdentifier id, NPVariant* result)
{
    try
    {
        Target t = target(o);
        const std::string name = identifierName(id);
        variant value;
        if (isEventProperty(*t.api, name))
        {
            JSObjectPtr handler = t.api->getPropertyHandler(name);
            // An event property with no handler reads as null rather than undefined.
            value = handler ? variant(handler) : variant(FBNull());
        }
        else
        {
            value = t.api->GetProperty(name);
        }
        if (result)
            t.host->toNPVariant(value, *result);
        return true;
    }
    catch (const std::exception& e)
    {
        return fail(o, e.what());
    }
}

bool setProperty(NPObject* o, NPIdentifier id, const NPVariant* value)
{
    try
    {
        Target t = target(o);
        const std::string name = identifierName(id);
        const variant v = value ? t.host->toVariant(*value) : variant();
        if (isEventProperty(*t.api, name))
            t.api->setPropertyHandler(name, v.type() == variant::Object ? v.getObject() : JSObjectPtr());
        else
            t.api->SetProperty(name, v);
        return true;
    }
    catch (const std::exception& e)
    {
        return fail(o, e.what());
    }
}

bool removeProperty(NPObject* o, NPIdentifier id)
{
    try
    {
        Target t = target(o);
        const std::string name = identifierName(id);
        if (isEventProperty(*t.api, name))
            t.api->setPropertyHandler(name, JSObjectPtr());
        else
            t.api->RemoveProperty(name);
        return true;
    }
    catch (const std::exception& e)
    {
        return fail(o, e.what());
    }
}

bool enumerate(NPObject* o, NPIdentifier** ids, uint32_t* count)
{
    try
    {
        Target t = target(o);
        const std::vector<std::string> names = t.api->getMemberNames();
        // One extra slot keeps the allocation non-empty when there are no names. Event methods and
        // event properties are not listed.
        NPIdentifier* list = static_cast<NPIdentifier*>(memAlloc(static_cast<uint32_t>(sizeof(NPIdentifier) * (names.size() + 1))));
        if (!list)
            return false;
        for (std::size_t i = 0; i < names.size(); ++i)
            list[i] = stringIdentifier(names[i]);
        *ids = list;
        *count = static_cast<uint32_t>(names.size());
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

bool construct(NPObject* o, const NPVariant*, uint32_t, NPVariant*)
{
    return fail(o, "The object cannot be constructed");
}

} // namespace

// The callbacks must appear in the order of the NPClass fields.
NPClass NPJavascriptObject::npClass = {
    NP_CLASS_STRUCT_VERSION, &allocate,    &deallocate,  &invalidateObject, &hasMethod,
    &invoke,                 &invokeDefault, &hasProperty, &getProperty,      &setProperty,
    &removeProperty,         &enumerate,   &construct,
};

NPJavascriptObject* NPJavascriptObject::create(NPP npp, const JSAPIPtr& api, const std::shared_ptr<NpapiBrowserHost>& host)
{
    // Returns null when the browser offers no createobject or when creation fails.
    if (!browser().createobject)
        return 0;
    NPJavascriptObject* object = static_cast<NPJavascriptObject*>(browser().createobject(npp, &npClass));
    if (!object)
        return 0;
    object->api = api;
    object->host = host;
    return object;
}

void NPJavascriptObject::invalidate()
{
    // Released outside the object's own state: the JSAPI's destructor may call back into the kit.
    JSAPIPtr released;
    // After the swap, api is null, so every later callback fails in target(). The JSAPI reference
    // itself ends when this function returns.
    released.swap(api);
    host.reset();
}

} // namespace Npapi
} // namespace FB
