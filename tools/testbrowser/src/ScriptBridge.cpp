/*
 * Connects a Duktape script heap with a plug-in's scriptable objects in both directions. Plug-in
 * NPObjects reach scripts as proxies whose traps (trapGet, trapSet and the others) call the
 * object's NPClass. Page values reach the plug-in as PageObjects of g_pageClass, whose callbacks
 * run script operations on the heap value they name. The global stash keeps proxies, element
 * proxies and wrapped page values reachable, while _wrappers, _proxyObjects and _pageObjects index
 * them from C++, and a serial in each proxy tells a stale proxy from a live one. Script errors are
 * caught by protected calls, and plug-in errors wait in pendingError until finish() throws them.
 */
#include "ScriptBridge.h"

#include "Browser.h"
#include "PluginInstance.h"

#include <duktape.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace
{
// Hidden properties of proxy targets and method functions.
#define KEY_OBJECT DUK_HIDDEN_SYMBOL("npobject")
// The serial lets a proxy or method function notice that its wrapper was dropped, even if a new
// wrapper now exists for an object at the same address.
#define KEY_SERIAL DUK_HIDDEN_SYMBOL("serial")
#define KEY_NAME DUK_HIDDEN_SYMBOL("identifier")
#define KEY_INSTANCE DUK_HIDDEN_SYMBOL("instance")

// Stash entries.
const char* const kWrappers = "wrappers";     // pointer key -> proxy of a plug-in object
const char* const kPageValues = "pageValues"; // id -> page value behind a browser object
const char* const kElements = "elements";     // instance index -> element proxy
// The two handler objects are built once by putHandler and shared by every proxy of their kind.
const char* const kObjectHandler = "objectHandler";
const char* const kElementHandler = "elementHandler";
// Holds a script function that returns Object.keys of its argument; enumerate() calls it.
const char* const kKeysOf = "keysOf";

// The engine's C callbacks and the NPClass callbacks carry no pointer to the bridge, so they reach
// it through this global. The constructor sets it and the destructor clears it, so callbacks
// always reach the most recently constructed bridge.
ScriptBridge* g_bridge = nullptr;

// ---- Protected primitives: each runs inside duk_safe_call, so errors stay inside. A safe
// call runs in the caller's frame: arguments are addressed from the top. ----

duk_ret_t rawGetProp(duk_context* ctx, void*) // [object key] -> [value]
{
    // duk_get_prop replaces the key with the value; as one result is asked for, duk_safe_call
    // keeps only that value in place of both arguments.
    duk_get_prop(ctx, -2);
    return 1;
}

duk_ret_t rawPutProp(duk_context* ctx, void*) // [object key value] -> [true]
{
    // The value and key are consumed; the pushed true becomes the single result.
    duk_put_prop(ctx, -3);
    duk_push_true(ctx);
    return 1;
}

duk_ret_t rawHasProp(duk_context* ctx, void*) // [object key] -> [bool]
{
    // The key is consumed and the boolean becomes the single result; rawDelProp below works the
    // same way.
    duk_push_boolean(ctx, duk_has_prop(ctx, -2));
    return 1;
}

duk_ret_t rawDelProp(duk_context* ctx, void*) // [object key] -> [bool]
{
    duk_push_boolean(ctx, duk_del_prop(ctx, -2));
    return 1;
}

// ---- Engine entry points: they only throw after the bridge's C++ work has returned. ----

duk_ret_t finish(duk_context* ctx, int results)
{
    // A negative count means a trap stored a message in pendingError. The throw happens here in
    // the thin entry point, so the engine's non-local throw unwinds no frame of the bridge's own
    // C++ code.
    if (results < 0)
        return ScriptBridge::throwPendingError(ctx);
    return results;
}

// The object and element entry points differ only in the flag passed on, which makes targetObject
// read an instance index instead of an object pointer from the proxy target.
duk_ret_t objectGet(duk_context* ctx) { return finish(ctx, g_bridge->trapGet(ctx, false)); }
duk_ret_t objectSet(duk_context* ctx) { return finish(ctx, g_bridge->trapSet(ctx, false)); }
duk_ret_t objectHas(duk_context* ctx) { return finish(ctx, g_bridge->trapHas(ctx, false)); }
duk_ret_t objectDelete(duk_context* ctx) { return finish(ctx, g_bridge->trapDelete(ctx, false)); }
duk_ret_t objectOwnKeys(duk_context* ctx) { return finish(ctx, g_bridge->trapOwnKeys(ctx, false)); }
duk_ret_t elementGet(duk_context* ctx) { return finish(ctx, g_bridge->trapGet(ctx, true)); }
duk_ret_t elementSet(duk_context* ctx) { return finish(ctx, g_bridge->trapSet(ctx, true)); }
duk_ret_t elementHas(duk_context* ctx) { return finish(ctx, g_bridge->trapHas(ctx, true)); }
duk_ret_t elementDelete(duk_context* ctx) { return finish(ctx, g_bridge->trapDelete(ctx, true)); }
duk_ret_t elementOwnKeys(duk_context* ctx) { return finish(ctx, g_bridge->trapOwnKeys(ctx, true)); }
duk_ret_t methodCall(duk_context* ctx) { return finish(ctx, g_bridge->callMethod(ctx)); }

// The argument counts follow the proxy traps' arities: get receives target, key and receiver (3),
// set also the value (4), has and deleteProperty target and key (2), and ownKeys only the target
// (1).
void putHandler(duk_context* ctx, const char* stashKey, duk_c_function get, duk_c_function set,
                duk_c_function has, duk_c_function del, duk_c_function keys)
{
    duk_push_global_stash(ctx);
    duk_push_object(ctx);
    duk_push_c_function(ctx, get, 3);
    duk_put_prop_string(ctx, -2, "get");
    duk_push_c_function(ctx, set, 4);
    duk_put_prop_string(ctx, -2, "set");
    duk_push_c_function(ctx, has, 2);
    duk_put_prop_string(ctx, -2, "has");
    duk_push_c_function(ctx, del, 2);
    duk_put_prop_string(ctx, -2, "deleteProperty");
    duk_push_c_function(ctx, keys, 1);
    duk_put_prop_string(ctx, -2, "ownKeys");
    // The stack is [stash handler] here; the handler is stored under stashKey and the stash
    // popped, leaving the stack as it was.
    duk_put_prop_string(ctx, -2, stashKey);
    duk_pop(ctx);
}

// Runs when the heap cannot continue, for instance on an error outside any protected call. A fatal
// handler must not return, so the process is aborted after the message is flushed.
void fatalHandler(void*, const char* message)
{
    std::fprintf(stderr, "lumora-browser: fatal script engine error: %s\n", message ? message : "");
    std::fflush(stderr);
    std::abort();
}

// ---- The browser's class for page values. ----

bool pageHasMethod(NPObject* o, NPIdentifier n) { return g_bridge->hasMethod(o, n); }
// Each NPClass slot forwards to the bridge method of the same name, which checks the calling
// thread and that the page value still exists.
bool pageInvoke(NPObject* o, NPIdentifier n, const NPVariant* a, uint32_t c, NPVariant* r)
{
    return g_bridge->invoke(o, n, a, c, r);
}
bool pageInvokeDefault(NPObject* o, const NPVariant* a, uint32_t c, NPVariant* r)
{
    return g_bridge->invokeDefault(o, a, c, r);
}
bool pageHasProperty(NPObject* o, NPIdentifier n) { return g_bridge->hasProperty(o, n); }
bool pageGetProperty(NPObject* o, NPIdentifier n, NPVariant* r) { return g_bridge->getProperty(o, n, r); }
bool pageSetProperty(NPObject* o, NPIdentifier n, const NPVariant* v) { return g_bridge->setProperty(o, n, v); }
bool pageRemoveProperty(NPObject* o, NPIdentifier n) { return g_bridge->removeProperty(o, n); }
bool pageEnumerate(NPObject* o, NPIdentifier** n, uint32_t* c) { return g_bridge->enumerate(o, n, c); }
bool pageConstruct(NPObject* o, const NPVariant* a, uint32_t c, NPVariant* r)
{
    return g_bridge->construct(o, a, c, r);
}
} // namespace

namespace
{
NPObject* pageAllocate(NPP, NPClass*)
{
    // The new PageObject is handed out as an NPObject; wrapValue fills its id, npp and value after
    // creation.
    return reinterpret_cast<NPObject*>(new ScriptBridge::PageObject());
}
void pageDeallocate(NPObject* o)
{
    g_bridge->deallocatePageObject(o);
}

// The slots are, in order: allocate, deallocate, no invalidate, then the method, property,
// enumerate and construct callbacks. The struct version tells the plug-in that enumerate and
// construct are present.
NPClass g_pageClass = {NP_CLASS_STRUCT_VERSION, pageAllocate, pageDeallocate, nullptr,
                       pageHasMethod, pageInvoke, pageInvokeDefault, pageHasProperty,
                       pageGetProperty, pageSetProperty, pageRemoveProperty, pageEnumerate,
                       pageConstruct};
} // namespace

ScriptBridge& scriptBridge()
{
    return *g_bridge;
}

ScriptBridge::ScriptBridge(Browser& browser) : _browser(browser)
{
    // g_bridge is set before anything else so that callbacks running during setup already reach
    // this bridge.
    g_bridge = this;
    _ctx = duk_create_heap(nullptr, nullptr, nullptr, nullptr, fatalHandler);

    duk_push_global_stash(_ctx);
    duk_push_object(_ctx);
    duk_put_prop_string(_ctx, -2, kWrappers);
    duk_push_object(_ctx);
    duk_put_prop_string(_ctx, -2, kPageValues);
    duk_push_object(_ctx);
    duk_put_prop_string(_ctx, -2, kElements);
    // The parenthesised function expression evaluates to the function itself, which is left on the
    // stack and stored in the stash under kKeysOf.
    duk_eval_string(_ctx, "(function (o) { return Object.keys(o); })");
    duk_put_prop_string(_ctx, -2, kKeysOf);
    duk_pop(_ctx);

    putHandler(_ctx, kObjectHandler, objectGet, objectSet, objectHas, objectDelete, objectOwnKeys);
    putHandler(_ctx, kElementHandler, elementGet, elementSet, elementHas, elementDelete,
               elementOwnKeys);
}

ScriptBridge::~ScriptBridge()
{
    duk_destroy_heap(_ctx);
    // _ctx is cleared once the heap is gone, so deallocatePageObject, which can still run for page
    // objects released later, skips the stash.
    _ctx = nullptr;
    g_bridge = nullptr;
}

NPClass* ScriptBridge::pageClass()
{
    return &g_pageClass;
}

bool ScriptBridge::isPageObject(const NPObject* object)
{
    // Only the class pointer is compared; a null object is not a page object.
    return object && object->_class == &g_pageClass;
}

std::string ScriptBridge::pointerKey(const void* pointer) const
{
    char text[32];
    // %p text is used as the kWrappers stash key. pushPluginObject and forgetInstance both build
    // it with this function, so the keys match.
    std::snprintf(text, sizeof(text), "%p", pointer);
    return text;
}

int ScriptBridge::throwPendingError(duk_context* ctx)
{
    // The message is passed through "%s", so percent signs in pendingError print as they are.
    // duk_throw does not return; the int return only satisfies the callers.
    duk_push_error_object(ctx, DUK_ERR_ERROR, "%s", g_bridge->pendingError.c_str());
    return duk_throw(ctx);
}

std::string ScriptBridge::safeString(int index)
{
    duk_size_t length = 0;
    // duk_safe_to_lstring coerces the value at index in place, even when its toString throws, so
    // the stack slot holds a string afterwards.
    const char* text = duk_safe_to_lstring(_ctx, index, &length);
    return text ? std::string(text, length) : std::string();
}

// ------------------------------------------------------------------------------------------
// Running scripts and reporting their errors
// ------------------------------------------------------------------------------------------

bool ScriptBridge::runFile(const std::string& path)
{
    // An unreadable file and a compile error each add one to the browser's failures; errors while
    // running go through reportError instead.
    std::ifstream file(path, std::ios::binary);
    if (!file)
    {
        std::fprintf(stderr, "lumora-browser: cannot read %s\n", path.c_str());
        ++_browser.failures;
        return false;
    }
    std::stringstream text;
    text << file.rdbuf();
    const std::string source = text.str();

    duk_push_lstring(_ctx, source.data(), source.size());
    duk_push_string(_ctx, path.c_str());
    // With flags 0 duk_pcompile consumes the source and the file name and leaves either a compiled
    // function or an error.
    if (duk_pcompile(_ctx, 0) != 0)
    {
        std::fprintf(stderr, "lumora-browser: %s does not compile: %s\n", path.c_str(),
                     safeString(-1).c_str());
        duk_pop(_ctx);
        ++_browser.failures;
        return false;
    }
    // On failure reportError has already popped the error, so nothing is left to pop.
    if (!callProtected(0, path.c_str()))
        return false;
    // Pops the program's result.
    duk_pop(_ctx);
    return true;
}

bool ScriptBridge::callProtected(int argCount, const char* what)
{
    // duk_pcall replaces the function and its arguments with one value. On failure reportError
    // consumes that value, so the stack ends one result higher on success and unchanged on
    // failure.
    if (duk_pcall(_ctx, argCount) != DUK_EXEC_SUCCESS)
    {
        reportError(what);
        return false;
    }
    return true;
}

void ScriptBridge::reportError(const char* what)
{
    // Nothing is printed or added to pageErrors in this case, and the error is still consumed.
    if (_browser.exitRequested())
    {
        duk_pop(_ctx); // the page is unwinding after browser.exit
        return;
    }
    std::string name;
    if (duk_is_object(_ctx, -1))
    {
        // The name is read through a protected get, since the error may be a proxy or have a
        // throwing getter. The safe call consumes the copy and key, so popping its result leaves
        // the error on top again.
        duk_dup(_ctx, -1);
        duk_push_string(_ctx, "name");
        if (duk_safe_call(_ctx, rawGetProp, nullptr, 2, 1) == DUK_EXEC_SUCCESS && duk_is_string(_ctx, -1))
            name = duk_get_string(_ctx, -1);
        duk_pop(_ctx);
    }
    // duk_safe_to_stacktrace replaces the error with its stack trace when it has one, otherwise
    // with its string form.
    const char* trace = duk_safe_to_stacktrace(_ctx, -1);
    const std::string text = trace ? trace : "error";
    duk_pop(_ctx);
    if (name == "AssertionError")
        return; // counted and printed where it was raised
    std::fprintf(stderr, "Uncaught %s (in %s)\n", text.c_str(), what);
    std::fflush(stderr);
    _browser.pageErrors.push_back(text);
}

// ------------------------------------------------------------------------------------------
// Values
// ------------------------------------------------------------------------------------------

void ScriptBridge::pushVariant(const NPVariant& value)
{
    // Only reads the variant; the caller still owns and releases it. A string with a null
    // character pointer becomes "" whatever its length says, and objects go through
    // pushPluginObject so a wrapped NPObject keeps its one proxy.
    switch (value.type)
    {
    case NPVariantType_Null:
        duk_push_null(_ctx);
        break;
    case NPVariantType_Bool:
        duk_push_boolean(_ctx, value.value.boolValue);
        break;
    case NPVariantType_Int32:
        duk_push_int(_ctx, value.value.intValue);
        break;
    case NPVariantType_Double:
        duk_push_number(_ctx, value.value.doubleValue);
        break;
    case NPVariantType_String:
        duk_push_lstring(_ctx, value.value.stringValue.UTF8Characters ? value.value.stringValue.UTF8Characters : "",
                         value.value.stringValue.UTF8Characters ? value.value.stringValue.UTF8Length : 0);
        break;
    case NPVariantType_Object:
        pushPluginObject(value.value.objectValue);
        break;
    case NPVariantType_Void:
    default:
        duk_push_undefined(_ctx);
        break;
    }
}

void ScriptBridge::toVariant(int index, NPP npp, NPVariant* out)
{
    // Fills out with a value the receiver must release: strings are copied with malloc and objects
    // carry one reference. Symbols, undefined and any other engine type stay void.
    const duk_idx_t i = duk_normalize_index(_ctx, index);
    VOID_TO_NPVARIANT(*out);
    if (duk_is_symbol(_ctx, i))
        return;
    switch (duk_get_type(_ctx, i))
    {
    case DUK_TYPE_NULL:
        NULL_TO_NPVARIANT(*out);
        break;
    case DUK_TYPE_BOOLEAN:
        BOOLEAN_TO_NPVARIANT(duk_get_boolean(_ctx, i), *out);
        break;
    case DUK_TYPE_NUMBER:
    {
        // Whole numbers that fit travel as int32, as browsers pass them.
        const double number = duk_get_number(_ctx, i);
        // For example 42 becomes Int32 42, while 2.5, 2147483648, NaN and -0 become Double. -0
        // stays a double so its sign survives.
        if (std::isfinite(number) && number == std::floor(number) && number >= INT32_MIN &&
            number <= INT32_MAX && !(number == 0.0 && std::signbit(number)))
            INT32_TO_NPVARIANT(static_cast<int32_t>(number), *out);
        else
            DOUBLE_TO_NPVARIANT(number, *out);
        break;
    }
    case DUK_TYPE_STRING:
    {
        duk_size_t length = 0;
        const char* text = duk_get_lstring(_ctx, i, &length);
        // The copy gets a terminating NUL that the length excludes; embedded NULs are kept because
        // the length comes from the engine. releaseVariant frees it with free.
        char* copy = static_cast<char*>(std::malloc(length + 1));
        std::memcpy(copy, text, length);
        copy[length] = '\0';
        STRINGN_TO_NPVARIANT(copy, length, *out);
        break;
    }
    case DUK_TYPE_LIGHTFUNC:
        duk_to_object(_ctx, i); // a function object now
        [[fallthrough]];
    case DUK_TYPE_OBJECT:
    {
        // A proxy of a plug-in object goes back as that same NPObject with one more reference
        // instead of being wrapped as a page value. Any other object is wrapped or reused by
        // wrapValue, which also returns a new reference.
        void* heap = duk_get_heapptr(_ctx, i);
        auto proxy = _proxyObjects.find(heap);
        NPObject* object = nullptr;
        if (proxy != _proxyObjects.end())
            object = _browser.objects().retain(proxy->second);
        else
            object = wrapValue(i, npp);
        if (object)
            OBJECT_TO_NPVARIANT(object, *out);
        break;
    }
    default:
        break; // undefined, buffers, pointers: void
    }
}

void ScriptBridge::releaseVariant(NPVariant* value)
{
    // Frees strings with free and releases object references through the current browser, then
    // leaves the variant void, so a second call does nothing.
    if (!value)
        return;
    if (value->type == NPVariantType_String)
        std::free(const_cast<NPUTF8*>(value->value.stringValue.UTF8Characters));
    else if (value->type == NPVariantType_Object && value->value.objectValue)
        Browser::current()->releaseObject(value->value.objectValue);
    VOID_TO_NPVARIANT(*value);
}

void ScriptBridge::pushArgs(const NPVariant* args, uint32_t argCount)
{
    for (uint32_t i = 0; i < argCount; ++i)
        pushVariant(args[i]);
}

// ------------------------------------------------------------------------------------------
// The plug-in's objects in the page
// ------------------------------------------------------------------------------------------

void ScriptBridge::pushPluginObject(NPObject* object)
{
    if (!object)
    {
        duk_push_null(_ctx);
        return;
    }
    // A page object going back to the page becomes the script value it wraps, or undefined when
    // that value is no longer tracked.
    if (isPageObject(object))
    {
        if (!pushPageValue(object))
            duk_push_undefined(_ctx);
        return;
    }
    auto found = _wrappers.find(object);
    if (found != _wrappers.end())
    {
        duk_push_heapptr(_ctx, found->second.proxy);
        return;
    }

    // The target keeps the pointer and serial as hidden properties; the shared object handler
    // answers every access.
    const uint64_t serial = _nextSerial++;
    duk_push_object(_ctx); // target
    duk_push_pointer(_ctx, object);
    duk_put_prop_string(_ctx, -2, KEY_OBJECT);
    duk_push_number(_ctx, static_cast<double>(serial));
    duk_put_prop_string(_ctx, -2, KEY_SERIAL);
    duk_push_global_stash(_ctx);
    duk_get_prop_string(_ctx, -1, kObjectHandler);
    // The stash is removed, leaving [target handler]; duk_push_proxy consumes both and pushes the
    // proxy.
    duk_remove(_ctx, -2);
    duk_push_proxy(_ctx, 0);
    void* proxy = duk_get_heapptr(_ctx, -1);

    // The stash entry keeps the proxy reachable, so the heap pointer stored in _wrappers and
    // _proxyObjects stays valid until forgetInstance or releasePluginObjects removes it. Index -3
    // is the proxy below [stash wrappers].
    duk_push_global_stash(_ctx);
    duk_get_prop_string(_ctx, -1, kWrappers);
    duk_dup(_ctx, -3);
    duk_put_prop_string(_ctx, -2, pointerKey(object).c_str());
    duk_pop_2(_ctx);

    // The bridge holds one reference per wrapped object, given back in forgetInstance or
    // releasePluginObjects. The owner recorded here is the instance whose destruction forgets the
    // wrapper.
    _browser.objects().retain(object);
    _wrappers[object] = Wrapper{_browser.objects().ownerOf(object), serial, proxy};
    _proxyObjects[proxy] = object;
}

void ScriptBridge::pushElement(PluginInstance* instance)
{
    // Element proxies are cached in the stash by instance index, so each instance always gets the
    // same proxy. Its target holds only the index, which a destroyed instance no longer resolves
    // through instanceAt.
    duk_push_global_stash(_ctx);
    duk_get_prop_string(_ctx, -1, kElements);
    duk_remove(_ctx, -2);
    // On a miss duk_get_prop_index pushes undefined, which is popped before building the proxy.
    if (duk_get_prop_index(_ctx, -1, static_cast<duk_uarridx_t>(instance->index())))
    {
        duk_remove(_ctx, -2);
        return;
    }
    duk_pop(_ctx);

    duk_push_object(_ctx); // target: element attributes are answered by the trap
    duk_push_int(_ctx, instance->index());
    duk_put_prop_string(_ctx, -2, KEY_INSTANCE);
    duk_push_global_stash(_ctx);
    duk_get_prop_string(_ctx, -1, kElementHandler);
    duk_remove(_ctx, -2);
    // Stack here is [elements proxy]; the copy is stored under the instance index and the elements
    // object removed, leaving the proxy on top.
    duk_push_proxy(_ctx, 0);
    duk_dup(_ctx, -1);
    duk_put_prop_index(_ctx, -3, static_cast<duk_uarridx_t>(instance->index()));
    duk_remove(_ctx, -2);
}

int ScriptBridge::elementIndex(int stackIndex) const
{
    // Returns -1 for a non-object or a value that is no element proxy; the search is linear in the
    // number of instances and leaves the stack as it found it.
    if (!duk_is_object(_ctx, stackIndex))
        return -1;
    void* heap = duk_get_heapptr(_ctx, stackIndex);
    duk_push_global_stash(_ctx);
    duk_get_prop_string(_ctx, -1, kElements);
    int found = -1;
    for (const auto& instance : _browser.instances())
    {
        if (duk_get_prop_index(_ctx, -1, static_cast<duk_uarridx_t>(instance->index())) &&
            duk_get_heapptr(_ctx, -1) == heap)
            found = instance->index();
        duk_pop(_ctx);
        if (found >= 0)
            break;
    }
    duk_pop_2(_ctx);
    return found;
}

void ScriptBridge::forgetInstance(NPP npp)
{
    // Drops the stash entry, the proxy mapping and the reference of every wrapper owned by npp. A
    // proxy a script still holds then fails the _wrappers lookup in targetObject. References are
    // released only after the maps and stack are consistent, since releasing can run the plug-in's
    // deallocation code.
    std::vector<NPObject*> forgotten;
    duk_push_global_stash(_ctx);
    duk_get_prop_string(_ctx, -1, kWrappers);
    for (auto it = _wrappers.begin(); it != _wrappers.end();)
    {
        if (it->second.owner == npp)
        {
            duk_del_prop_string(_ctx, -1, pointerKey(it->first).c_str());
            _proxyObjects.erase(it->second.proxy);
            forgotten.push_back(it->first);
            it = _wrappers.erase(it);
        }
        else
            ++it;
    }
    duk_pop_2(_ctx);
    for (NPObject* object : forgotten)
        _browser.releaseObject(object);
}

NPObject* ScriptBridge::targetObject(duk_context* ctx, bool element, PluginInstance** instance,
                                     uint64_t* serial)
{
    *instance = nullptr;
    *serial = 0;
    // Argument 0 is the trap's target. For an element the object is the instance's scriptable
    // object, used only while the instance is usable.
    if (element)
    {
        duk_get_prop_string(ctx, 0, KEY_INSTANCE);
        const int index = duk_get_int(ctx, -1);
        duk_pop(ctx);
        *instance = _browser.instanceAt(index);
        if (!*instance || !(*instance)->usable())
            return nullptr;
        NPObject* object = (*instance)->scriptable();
        if (!object)
            return nullptr;
        // Pushing and popping the proxy only makes sure a wrapper with a serial exists for the
        // scriptable object.
        pushPluginObject(object); // makes sure the object has its page proxy and serial
        duk_pop(ctx);
        auto found = _wrappers.find(object);
        if (found == _wrappers.end())
            return nullptr;
        *serial = found->second.serial;
        return object;
    }
    duk_get_prop_string(ctx, 0, KEY_OBJECT);
    NPObject* object = static_cast<NPObject*>(duk_get_pointer(ctx, -1));
    duk_pop(ctx);
    duk_get_prop_string(ctx, 0, KEY_SERIAL);
    // The serial travels as a number, which holds it exactly up to 2^53.
    const uint64_t stored = static_cast<uint64_t>(duk_get_number(ctx, -1));
    duk_pop(ctx);
    auto found = _wrappers.find(object);
    if (found == _wrappers.end() || found->second.serial != stored)
        return nullptr; // the instance that made it is gone
    *serial = stored;
    return object;
}

NPIdentifier ScriptBridge::keyIdentifier(duk_context* ctx, int index, bool* isSymbol)
{
    *isSymbol = duk_is_symbol(ctx, index) != 0;
    // Only string keys become identifiers. Symbols and any other key are reported through
    // isSymbol, so the traps treat them as ordinary properties of the target.
    if (*isSymbol || !duk_is_string(ctx, index))
    {
        *isSymbol = true;
        return nullptr;
    }
    duk_size_t length = 0;
    const char* key = duk_get_lstring(ctx, index, &length);
    return _browser.identifiers().fromKey(std::string(key, length));
}

bool ScriptBridge::lookupTarget(duk_context* ctx)
{
    // Reads the key from the target itself with a protected get. Any error becomes undefined, so
    // exactly one value is left on top either way.
    duk_dup(ctx, 0);
    duk_dup(ctx, 1);
    if (duk_safe_call(ctx, rawGetProp, nullptr, 2, 1) != DUK_EXEC_SUCCESS)
    {
        duk_pop(ctx);
        duk_push_undefined(ctx);
        return false;
    }
    return true;
}

void ScriptBridge::pushMethod(NPObject* object, uint64_t serial, const std::string& name)
{
    // The function records the object, serial and identifier, which callMethod reads back. A new
    // function is made on each read, so two reads of one method give distinct values.
    duk_push_c_function(_ctx, methodCall, DUK_VARARGS);
    duk_push_pointer(_ctx, object);
    duk_put_prop_string(_ctx, -2, KEY_OBJECT);
    duk_push_number(_ctx, static_cast<double>(serial));
    duk_put_prop_string(_ctx, -2, KEY_SERIAL);
    duk_push_pointer(_ctx, _browser.identifiers().fromKey(name));
    duk_put_prop_string(_ctx, -2, KEY_NAME);
    duk_push_string(_ctx, "name");
    duk_push_string(_ctx, name.c_str());
    // FORCE is needed because a function's name property is not writable; duk_def_prop consumes
    // key and value, leaving the function.
    duk_def_prop(_ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_FORCE);
}

// Takes the message of NPN_SetException, if the plug-in gave one during the last call.
static bool takeException(Browser& browser, std::string& message)
{
    // Clearing the flag and message keeps an exception from one call from being reported again
    // after the next.
    if (!browser.hasPendingException)
        return false;
    message = browser.pendingException;
    browser.hasPendingException = false;
    browser.pendingException.clear();
    return true;
}

int ScriptBridge::trapGet(duk_context* ctx, bool element)
{
    // Lookup order: symbols go straight to the target, then a plug-in property, a plug-in method,
    // an element attribute and finally the target. For example, an element with width="300" whose
    // plug-in knows no width answers the string "300".
    bool symbol = false;
    NPIdentifier id = keyIdentifier(ctx, 1, &symbol);
    if (symbol)
    {
        lookupTarget(ctx);
        return 1;
    }
    PluginInstance* instance = nullptr;
    uint64_t serial = 0;
    NPObject* object = targetObject(ctx, element, &instance, &serial);
    if (object)
    {
        NPClass* c = object->_class;
        // Cleared before the calls, so only an exception raised by these calls is taken
        // afterwards.
        _browser.hasPendingException = false;
        const bool isProperty = c && c->hasProperty && c->hasProperty(object, id);
        if (takeException(_browser, pendingError))
            return -1;
        if (isProperty)
        {
            NPVariant result;
            VOID_TO_NPVARIANT(result);
            const bool ok = c->getProperty && c->getProperty(object, id, &result);
            if (takeException(_browser, pendingError) || !ok)
            {
                if (!ok)
                    pendingError = "Error getting property " + _browser.identifiers().keyOf(id) + " of a plug-in object";
                releaseVariant(&result);
                return -1;
            }
            // pushVariant takes its own string copy or object reference, so the plug-in's result
            // can be released right after.
            pushVariant(result);
            releaseVariant(&result);
            return 1;
        }
        const bool isMethod = c && c->hasMethod && c->hasMethod(object, id);
        if (takeException(_browser, pendingError))
            return -1;
        if (isMethod)
        {
            pushMethod(object, serial, _browser.identifiers().keyOf(id));
            return 1;
        }
    }
    if (element && instance)
    {
        // What the plug-in does not know, the element's attributes may answer.
        const std::string key = _browser.identifiers().keyOf(id);
        for (const auto& attribute : instance->attributes())
        {
            if (attribute.first == key)
            {
                duk_push_lstring(ctx, attribute.second.data(), attribute.second.size());
                return 1;
            }
        }
    }
    lookupTarget(ctx);
    return 1;
}

int ScriptBridge::trapSet(duk_context* ctx, bool element)
{
    bool symbol = false;
    NPIdentifier id = keyIdentifier(ctx, 1, &symbol);
    PluginInstance* instance = nullptr;
    uint64_t serial = 0;
    // Symbol keys skip the plug-in entirely and are stored on the target.
    NPObject* object = symbol ? nullptr : targetObject(ctx, element, &instance, &serial);
    if (object)
    {
        NPClass* c = object->_class;
        _browser.hasPendingException = false;
        const bool isProperty = c && c->hasProperty && c->hasProperty(object, id);
        if (takeException(_browser, pendingError))
            return -1;
        if (isProperty)
        {
            NPVariant value;
            // The value is converted for the instance that owns the object and released after the
            // call whether or not it succeeded.
            toVariant(2, _browser.objects().ownerOf(object), &value);
            const bool ok = c->setProperty && c->setProperty(object, id, &value);
            releaseVariant(&value);
            if (takeException(_browser, pendingError))
                return -1;
            if (!ok)
            {
                pendingError = "Error setting property " + _browser.identifiers().keyOf(id) + " of a plug-in object";
                return -1;
            }
            duk_push_true(ctx);
            return 1;
        }
    }
    // Unknown to the plug-in: an ordinary property of the page's object.
    duk_dup(ctx, 0);
    duk_dup(ctx, 1);
    duk_dup(ctx, 2);
    // The safe call leaves one value, true or an error, which is popped; the trap reports true in
    // both cases.
    duk_safe_call(ctx, rawPutProp, nullptr, 3, 1);
    duk_pop(ctx);
    duk_push_true(ctx);
    return 1;
}

int ScriptBridge::trapHas(duk_context* ctx, bool element)
{
    bool symbol = false;
    NPIdentifier id = keyIdentifier(ctx, 1, &symbol);
    PluginInstance* instance = nullptr;
    uint64_t serial = 0;
    NPObject* object = symbol ? nullptr : targetObject(ctx, element, &instance, &serial);
    bool has = false;
    if (object)
    {
        NPClass* c = object->_class;
        // True when the plug-in has the name as a property or a method; otherwise the target's own
        // properties decide, with the same `in` semantics.
        has = (c->hasProperty && c->hasProperty(object, id)) ||
              (c->hasMethod && c->hasMethod(object, id));
        if (takeException(_browser, pendingError))
            return -1;
    }
    if (!has)
    {
        duk_dup(ctx, 0);
        duk_dup(ctx, 1);
        if (duk_safe_call(ctx, rawHasProp, nullptr, 2, 1) == DUK_EXEC_SUCCESS)
            has = duk_get_boolean(ctx, -1) != 0;
        duk_pop(ctx);
    }
    duk_push_boolean(ctx, has);
    return 1;
}

int ScriptBridge::trapDelete(duk_context* ctx, bool element)
{
    bool symbol = false;
    NPIdentifier id = keyIdentifier(ctx, 1, &symbol);
    PluginInstance* instance = nullptr;
    uint64_t serial = 0;
    NPObject* object = symbol ? nullptr : targetObject(ctx, element, &instance, &serial);
    // Only plug-in properties go to removeProperty; methods and unknown keys are deleted from the
    // target, whose boolean becomes the trap's result.
    if (object && object->_class->hasProperty && object->_class->hasProperty(object, id))
    {
        const bool ok = object->_class->removeProperty && object->_class->removeProperty(object, id);
        if (takeException(_browser, pendingError))
            return -1;
        duk_push_boolean(ctx, ok);
        return 1;
    }
    duk_dup(ctx, 0);
    duk_dup(ctx, 1);
    duk_safe_call(ctx, rawDelProp, nullptr, 2, 1);
    return 1;
}

int ScriptBridge::trapOwnKeys(duk_context* ctx, bool element)
{
    PluginInstance* instance = nullptr;
    uint64_t serial = 0;
    NPObject* object = targetObject(ctx, element, &instance, &serial);
    duk_push_array(ctx);
    // Lists only the names the plug-in enumerates, as strings; the target's own keys are not
    // included. The names array is freed with free after its keys are copied.
    if (object && NP_CLASS_STRUCT_VERSION_HAS_ENUM(object->_class) && object->_class->enumerate)
    {
        NPIdentifier* names = nullptr;
        uint32_t count = 0;
        if (object->_class->enumerate(object, &names, &count))
        {
            for (uint32_t i = 0; i < count; ++i)
            {
                const std::string key = _browser.identifiers().keyOf(names[i]);
                duk_push_lstring(ctx, key.data(), key.size());
                duk_put_prop_index(ctx, -2, i);
            }
            std::free(names);
        }
        if (takeException(_browser, pendingError))
            return -1;
    }
    return 1;
}

int ScriptBridge::callMethod(duk_context* ctx)
{
    // The argument count is taken before the current function is pushed; the four values pushed to
    // read its hidden properties are popped together.
    const duk_idx_t argCount = duk_get_top(ctx);
    duk_push_current_function(ctx);
    duk_get_prop_string(ctx, -1, KEY_OBJECT);
    NPObject* object = static_cast<NPObject*>(duk_get_pointer(ctx, -1));
    duk_get_prop_string(ctx, -2, KEY_SERIAL);
    const uint64_t serial = static_cast<uint64_t>(duk_get_number(ctx, -1));
    duk_get_prop_string(ctx, -3, KEY_NAME);
    NPIdentifier id = duk_get_pointer(ctx, -1);
    duk_pop_n(ctx, 4);

    auto found = _wrappers.find(object);
    // A method function that outlives its object's wrapper, for example after its instance was
    // destroyed, throws naming the method.
    if (found == _wrappers.end() || found->second.serial != serial)
    {
        pendingError = "The plug-in object of " + _browser.identifiers().keyOf(id) + " is gone";
        return -1;
    }
    NPClass* c = object->_class;
    std::vector<NPVariant> args(static_cast<size_t>(argCount));
    for (duk_idx_t i = 0; i < argCount; ++i)
        toVariant(i, found->second.owner, &args[static_cast<size_t>(i)]);
    NPVariant result;
    VOID_TO_NPVARIANT(result);
    _browser.hasPendingException = false;
    const bool ok = c && c->invoke && c->invoke(object, id, args.data(), static_cast<uint32_t>(argCount), &result);
    for (NPVariant& arg : args)
        releaseVariant(&arg);
    if (takeException(_browser, pendingError))
    {
        releaseVariant(&result);
        return -1;
    }
    if (!ok)
    {
        pendingError = "Error calling method " + _browser.identifiers().keyOf(id) + " of a plug-in object";
        return -1;
    }
    pushVariant(result);
    releaseVariant(&result);
    return 1;
}

// ------------------------------------------------------------------------------------------
// Page values for the plug-in
// ------------------------------------------------------------------------------------------

NPObject* ScriptBridge::wrapValue(int index, NPP npp)
{
    const duk_idx_t i = duk_normalize_index(_ctx, index);
    // A lightfunc has no heap pointer of its own, so it is turned into a function object in place;
    // a primitive gives no heap pointer and yields null.
    if (duk_is_lightfunc(_ctx, i))
        duk_to_object(_ctx, i);
    void* value = duk_get_heapptr(_ctx, i);
    if (!value)
        return nullptr;
    // One heap value maps to one PageObject while it exists; later calls return it with one more
    // reference.
    auto found = _pageObjects.find(value);
    if (found != _pageObjects.end())
        return _browser.objects().retain(&found->second->head);

    NPObject* object = _browser.objects().create(npp, &g_pageClass);
    PageObject* page = reinterpret_cast<PageObject*>(object);
    // Page ids share the serial counter with wrappers, so each kPageValues stash key is new. The
    // stash entry keeps the value reachable while the plug-in holds the object, and the npp of the
    // first wrap is kept.
    page->id = _nextSerial++;
    page->npp = npp;
    page->value = value;
    duk_push_global_stash(_ctx);
    duk_get_prop_string(_ctx, -1, kPageValues);
    duk_dup(_ctx, i);
    duk_put_prop_string(_ctx, -2, std::to_string(page->id).c_str());
    duk_pop_2(_ctx);
    _pageObjects[value] = page;
    return object;
}

NPObject* ScriptBridge::windowObject(NPP npp)
{
    duk_push_global_object(_ctx);
    // The global object is wrapped like any value, so repeated calls return the same PageObject.
    NPObject* object = wrapValue(-1, npp);
    duk_pop(_ctx);
    return object;
}

NPObject* ScriptBridge::elementObject(PluginInstance* instance)
{
    // The element proxy becomes a page value; the plug-in's calls on it come back through the
    // element traps to the plug-in itself or to the attributes.
    pushElement(instance);
    NPObject* object = wrapValue(-1, instance->npp());
    duk_pop(_ctx);
    return object;
}

bool ScriptBridge::pushPageValue(NPObject* object)
{
    PageObject* page = reinterpret_cast<PageObject*>(object);
    // Pushes the value only while it is still tracked in _pageObjects; otherwise nothing is
    // pushed.
    if (_pageObjects.find(page->value) == _pageObjects.end())
        return false;
    duk_push_heapptr(_ctx, page->value);
    return true;
}

void ScriptBridge::deallocatePageObject(NPObject* object)
{
    // The map entry and the stash entry go first, so the heap value can be collected once the page
    // object is deleted.
    PageObject* page = reinterpret_cast<PageObject*>(object);
    _pageObjects.erase(page->value);
    if (_ctx)
    {
        duk_push_global_stash(_ctx);
        duk_get_prop_string(_ctx, -1, kPageValues);
        duk_del_prop_string(_ctx, -1, std::to_string(page->id).c_str());
        duk_pop_2(_ctx);
    }
    delete page;
}

void ScriptBridge::releasePluginObjects()
{
    // Replacing the kWrappers stash object drops every proxy's stash reference at once; existing
    // proxies then fail targetObject because _wrappers is empty. References are released last.
    std::vector<NPObject*> wrapped;
    for (const auto& wrapper : _wrappers)
        wrapped.push_back(wrapper.first);
    duk_push_global_stash(_ctx);
    duk_push_object(_ctx);
    duk_put_prop_string(_ctx, -2, kWrappers);
    duk_pop(_ctx);
    _wrappers.clear();
    _proxyObjects.clear();
    for (NPObject* object : wrapped)
        _browser.releaseObject(object);
}

size_t ScriptBridge::freePageObjects()
{
    // Collected first because deallocatePageObject erases from _pageObjects. Each object is
    // forgotten by the object table before being freed, and the count of objects still alive is
    // returned.
    std::vector<PageObject*> remaining;
    for (const auto& page : _pageObjects)
        remaining.push_back(page.second);
    for (PageObject* page : remaining)
    {
        _browser.objects().forget(&page->head);
        deallocatePageObject(&page->head);
    }
    return remaining.size();
}

bool ScriptBridge::pageObjectUsable(NPObject* object, const char* operation)
{
    // On success the page value is left on the stack top and every caller pops it; on failure
    // nothing is pushed. A call off the browser thread is recorded as a violation.
    if (!_browser.onBrowserThread())
    {
        _browser.violation(std::string(operation) + " on a page object off the browser thread");
        return false;
    }
    return isPageObject(object) && pushPageValue(object);
}

static void pushKey(duk_context* ctx, Browser& browser, NPIdentifier name)
{
    // String identifiers push their text and integer ones a number, so integer identifiers address
    // array elements by index.
    if (browser.identifiers().isString(name))
    {
        const std::string key = browser.identifiers().keyOf(name);
        duk_push_lstring(ctx, key.data(), key.size());
    }
    else
        duk_push_int(ctx, browser.identifiers().intOf(name));
}

bool ScriptBridge::hasMethod(NPObject* object, NPIdentifier name)
{
    if (!pageObjectUsable(object, "hasMethod"))
        return false;
    pushKey(_ctx, _browser, name);
    bool callable = false;
    // The safe call consumes [value key]; a throwing getter counts as not callable.
    if (duk_safe_call(_ctx, rawGetProp, nullptr, 2, 1) == DUK_EXEC_SUCCESS)
        callable = duk_is_callable(_ctx, -1) != 0;
    duk_pop(_ctx);
    return callable;
}

bool ScriptBridge::invoke(NPObject* object, NPIdentifier name, const NPVariant* args,
                          uint32_t argCount, NPVariant* result)
{
    if (result)
        VOID_TO_NPVARIANT(*result);
    if (!pageObjectUsable(object, "invoke"))
        return false;
    const std::string what = "page function " + _browser.identifiers().keyOf(name) + " called by the plug-in";
    // The value is duplicated so one copy stays as `this` after the get consumes the other.
    duk_dup(_ctx, -1);
    pushKey(_ctx, _browser, name); // [value value key]
    if (duk_safe_call(_ctx, rawGetProp, nullptr, 2, 1) != DUK_EXEC_SUCCESS)
    {
        reportError(what.c_str());
        duk_pop(_ctx);
        return false;
    }
    if (!duk_is_callable(_ctx, -1)) // [value function]
    {
        duk_pop_2(_ctx);
        return false;
    }
    // duk_pcall_method takes [function this args] and leaves the result or an error, which
    // reportError pops.
    duk_swap_top(_ctx, -2); // [function value]
    pushArgs(args, argCount);
    if (duk_pcall_method(_ctx, static_cast<duk_idx_t>(argCount)) != DUK_EXEC_SUCCESS)
    {
        reportError(what.c_str());
        return false;
    }
    if (result)
        toVariant(-1, reinterpret_cast<PageObject*>(object)->npp, result);
    duk_pop(_ctx);
    return true;
}

bool ScriptBridge::invokeDefault(NPObject* object, const NPVariant* args, uint32_t argCount,
                                 NPVariant* result)
{
    if (result)
        VOID_TO_NPVARIANT(*result);
    if (!pageObjectUsable(object, "invokeDefault"))
        return false;
    // Here the page value itself is the function, called with an undefined `this`.
    if (!duk_is_callable(_ctx, -1))
    {
        duk_pop(_ctx);
        return false;
    }
    duk_push_undefined(_ctx); // this
    pushArgs(args, argCount);
    if (duk_pcall_method(_ctx, static_cast<duk_idx_t>(argCount)) != DUK_EXEC_SUCCESS)
    {
        reportError("page function called by the plug-in");
        return false;
    }
    if (result)
        toVariant(-1, reinterpret_cast<PageObject*>(object)->npp, result);
    duk_pop(_ctx);
    return true;
}

bool ScriptBridge::construct(NPObject* object, const NPVariant* args, uint32_t argCount,
                             NPVariant* result)
{
    if (result)
        VOID_TO_NPVARIANT(*result);
    if (!pageObjectUsable(object, "construct"))
        return false;
    if (!duk_is_constructable(_ctx, -1))
    {
        duk_pop(_ctx);
        return false;
    }
    pushArgs(args, argCount);
    // duk_pnew takes [constructor args] and leaves the new object or an error.
    if (duk_pnew(_ctx, static_cast<duk_idx_t>(argCount)) != DUK_EXEC_SUCCESS)
    {
        reportError("page constructor called by the plug-in");
        return false;
    }
    if (result)
        toVariant(-1, reinterpret_cast<PageObject*>(object)->npp, result);
    duk_pop(_ctx);
    return true;
}

bool ScriptBridge::hasProperty(NPObject* object, NPIdentifier name)
{
    if (!pageObjectUsable(object, "hasProperty"))
        return false;
    pushKey(_ctx, _browser, name);
    bool has = false;
    // duk_has_prop follows `in` semantics, so inherited properties count.
    if (duk_safe_call(_ctx, rawHasProp, nullptr, 2, 1) == DUK_EXEC_SUCCESS)
        has = duk_get_boolean(_ctx, -1) != 0;
    duk_pop(_ctx);
    return has;
}

bool ScriptBridge::getProperty(NPObject* object, NPIdentifier name, NPVariant* result)
{
    if (result)
        VOID_TO_NPVARIANT(*result);
    if (!pageObjectUsable(object, "getProperty"))
        return false;
    pushKey(_ctx, _browser, name);
    if (duk_safe_call(_ctx, rawGetProp, nullptr, 2, 1) != DUK_EXEC_SUCCESS)
    {
        reportError(("reading " + _browser.identifiers().keyOf(name) + " for the plug-in").c_str());
        return false;
    }
    if (result)
        toVariant(-1, reinterpret_cast<PageObject*>(object)->npp, result);
    duk_pop(_ctx);
    return true;
}

bool ScriptBridge::setProperty(NPObject* object, NPIdentifier name, const NPVariant* value)
{
    if (!pageObjectUsable(object, "setProperty"))
        return false;
    pushKey(_ctx, _browser, name);
    // A null value pointer writes undefined.
    if (value)
        pushVariant(*value);
    else
        duk_push_undefined(_ctx);
    // rawPutProp consumes [value key value] and leaves true, which is popped on success.
    if (duk_safe_call(_ctx, rawPutProp, nullptr, 3, 1) != DUK_EXEC_SUCCESS)
    {
        reportError(("writing " + _browser.identifiers().keyOf(name) + " for the plug-in").c_str());
        return false;
    }
    duk_pop(_ctx);
    return true;
}

bool ScriptBridge::removeProperty(NPObject* object, NPIdentifier name)
{
    if (!pageObjectUsable(object, "removeProperty"))
        return false;
    pushKey(_ctx, _browser, name);
    bool removed = false;
    if (duk_safe_call(_ctx, rawDelProp, nullptr, 2, 1) == DUK_EXEC_SUCCESS)
        removed = duk_get_boolean(_ctx, -1) != 0;
    duk_pop(_ctx);
    return removed;
}

bool ScriptBridge::enumerate(NPObject* object, NPIdentifier** names, uint32_t* count)
{
    // Outputs are cleared first, so every failure leaves a null list and zero count.
    if (names)
        *names = nullptr;
    if (count)
        *count = 0;
    if (!names || !count)
        return false;
    if (!pageObjectUsable(object, "enumerate"))
        return false;
    duk_push_global_stash(_ctx);
    duk_get_prop_string(_ctx, -1, kKeysOf);
    duk_remove(_ctx, -2);
    // The stack turns from [value keysOf] into [keysOf value] so the function is called with the
    // value as its one argument.
    duk_swap_top(_ctx, -2); // [keysOf value]
    if (duk_pcall(_ctx, 1) != DUK_EXEC_SUCCESS)
    {
        reportError("enumerating a page object for the plug-in");
        return false;
    }
    const duk_size_t length = duk_get_length(_ctx, -1);
    // At least one slot is allocated, so an empty result still gives a non-null list; each key is
    // passed to fromKey as text, and the caller frees the list.
    NPIdentifier* list = static_cast<NPIdentifier*>(std::malloc(sizeof(NPIdentifier) * (length ? length : 1)));
    for (duk_size_t i = 0; i < length; ++i)
    {
        duk_get_prop_index(_ctx, -1, static_cast<duk_uarridx_t>(i));
        list[i] = _browser.identifiers().fromKey(safeString(-1));
        duk_pop(_ctx);
    }
    duk_pop(_ctx);
    *names = list;
    *count = static_cast<uint32_t>(length);
    return true;
}

bool ScriptBridge::evaluate(NPP npp, const std::string& script, NPVariant* result)
{
    if (result)
        VOID_TO_NPVARIANT(*result);
    // Every script is recorded in evaluations before it runs, including those that fail.
    _browser.evaluations.push_back(script);
    // duk_peval_lstring runs the text as global code and leaves its completion value, converted
    // below for npp.
    if (duk_peval_lstring(_ctx, script.data(), script.size()) != DUK_EXEC_SUCCESS)
    {
        reportError(("script evaluated by the plug-in: " + script).c_str());
        return false;
    }
    if (result)
        toVariant(-1, npp, result);
    duk_pop(_ctx);
    return true;
}
