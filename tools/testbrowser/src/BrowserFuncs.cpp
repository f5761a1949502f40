/*
 * Builds the table of browser-side NPAPI entry points that a plug-in calls back into, all backed
 * by the current Browser object. Network and stream calls are refused with an error, and many
 * display, focus and menu calls do nothing. Scripting, instance and timer calls first check that
 * they run on the browser thread and that the NPP names a usable instance, and report a violation
 * through the browser if not. Identifier calls skip those checks and go straight to the browser's
 * Identifiers. Scripting calls dispatch to the object's own NPClass hooks, Evaluate goes to the
 * script bridge, and timers and async calls are handed to the browser's main loop.
 */
#include "BrowserFuncs.h"

#include "Browser.h"
#include "PluginInstance.h"
#include "ScriptBridge.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace
{
// Every entry point reaches browser state through this. It dereferences Browser::current() without
// a check, so a current browser must exist before the plug-in makes any call.
Browser& browser()
{
    return *Browser::current();
}

// Scripting and instance functions run on the browser thread only.
bool onBrowserThread(const char* function)
{
    // On failure the check reports a violation naming the function and returns false. Each caller
    // then picks its own failure value: an NPError, false, 0 or nothing.
    if (browser().onBrowserThread())
        return true;
    browser().violation(std::string(function) + " called off the browser thread");
    return false;
}

// Looks the NPP up among the browser's instances. A null result means the handle is unknown or not
// usable now, and the violation text then carries the browser's description of that handle's
// state.
PluginInstance* usableInstance(NPP npp, const char* function)
{
    PluginInstance* instance = browser().instanceFor(npp);
    if (!instance)
        browser().violation(std::string(function) + " called for " + browser().describeInstance(npp));
    return instance;
}

// The common checks of the scripting functions.
bool scriptingAllowed(NPP npp, NPObject* object, const char* function)
{
    // The thread is checked before the instance, so a call made off the browser thread reports
    // only that one violation.
    if (!onBrowserThread(function))
        return false;
    if (!usableInstance(npp, function))
        return false;
    // A null object, or one without a class, fails quietly with no violation. Once this returns
    // true, callers may read object->_class without checking it.
    return object && object->_class;
}

// ---- Network and streams: pages here live in files; nothing is fetched. ----

NPError getURL(NPP, const char* url, const char*)
{
    // This is only traced, not reported as a violation; the target is ignored and no request is
    // made.
    browser().trace("NPN_GetURL(%s) is not supported", url ? url : "(null)");
    return NPERR_GENERIC_ERROR;
}
NPError postURL(NPP, const char* url, const char*, uint32_t, const char*, NPBool)
{
    browser().trace("NPN_PostURL(%s) is not supported", url ? url : "(null)");
    return NPERR_GENERIC_ERROR;
}
NPError requestRead(NPStream*, NPByteRange*) { return NPERR_GENERIC_ERROR; }
NPError newStream(NPP, NPMIMEType, const char*, NPStream**) { return NPERR_GENERIC_ERROR; }
int32_t writeStream(NPP, NPStream*, int32_t, void*) { return -1; }
NPError destroyStream(NPP, NPStream*, NPReason) { return NPERR_GENERIC_ERROR; }
// The notify variants forward to the plain calls and drop notifyData, so the same error comes back
// and no notification is set up here.
NPError getURLNotify(NPP npp, const char* url, const char* target, void*)
{
    return getURL(npp, url, target);
}
NPError postURLNotify(NPP npp, const char* url, const char* target, uint32_t len, const char* buf,
                      NPBool file, void*)
{
    return postURL(npp, url, target, len, buf, file);
}

// ---- Browser services ----

void status(NPP, const char* message)
{
    // Status text goes to the trace; a null message is traced as empty text.
    browser().trace("status: %s", message ? message : "");
}

const char* userAgent(NPP)
{
    // This is the same static text that browserUserAgent returns, so the pointer stays valid for
    // the whole run.
    return browserUserAgent();
}

void* memAlloc(uint32_t size)
{
    // A zero-byte request is rounded up to one byte, so a null return can only mean malloc failed.
    // For example, NPN_MemAlloc(0) becomes malloc(1).
    return std::malloc(size ? size : 1);
}

void memFree(void* pointer)
{
    // This pairs with memAlloc and with the malloc copies that getValue(NPNVdocumentOrigin) and
    // utf8FromIdentifier hand to the plug-in, so all of them can be released through NPN_MemFree.
    std::free(pointer);
}

// Reports that no memory was freed.
uint32_t memFlush(uint32_t) { return 0; }
void reloadPlugins(NPBool) {}
void* getJavaEnv() { return nullptr; }
void* getJavaPeer(NPP) { return nullptr; }
void invalidateRect(NPP, NPRect*) {}
void invalidateRegion(NPP, NPRegion) {}
void forceRedraw(NPP) {}
void pushPopupsEnabledState(NPP, NPBool) {}
void popPopupsEnabledState(NPP) {}

NPError getValue(NPP npp, NPNVariable variable, void* value)
{
    // A null out pointer and a call off the browser thread both give NPERR_INVALID_PARAM here, not
    // the generic error.
    if (!value || !onBrowserThread("NPN_GetValue"))
        return NPERR_INVALID_PARAM;
    switch (variable)
    {
    // The value is the browser's X connection. Without one the plug-in gets an error rather than a
    // null Display.
    case NPNVxDisplay:
        if (!browser().display())
            return NPERR_GENERIC_ERROR;
        *static_cast<Display**>(value) = browser().display();
        return NPERR_NO_ERROR;
    // XEmbed is reported as supported, which matches the windowed-only answer in setValue.
    case NPNVjavascriptEnabledBool:
    case NPNVSupportsXEmbedBool:
        *static_cast<NPBool*>(value) = TRUE;
        return NPERR_NO_ERROR;
    // Each of these is answered with FALSE, windowless drawing included.
    case NPNVasdEnabledBool:
    case NPNVisOfflineBool:
    case NPNVSupportsWindowless:
    case NPNVprivateModeBool:
        *static_cast<NPBool*>(value) = FALSE;
        return NPERR_NO_ERROR;
    // The origin is returned as a malloc copy, terminator included, which the caller owns and
    // frees with NPN_MemFree.
    case NPNVdocumentOrigin:
    {
        const char origin[] = "file://";
        char* copy = static_cast<char*>(std::malloc(sizeof(origin)));
        std::memcpy(copy, origin, sizeof(origin));
        *static_cast<char**>(value) = copy;
        return NPERR_NO_ERROR;
    }
    // An instance with no X window yet (xid 0) gets an error instead of a zero Window.
    case NPNVnetscapeWindow:
    {
        PluginInstance* instance = usableInstance(npp, "NPN_GetValue(NPNVnetscapeWindow)");
        if (!instance || !instance->xid())
            return NPERR_GENERIC_ERROR;
        *static_cast<Window*>(value) = instance->xid();
        return NPERR_NO_ERROR;
    }
    // The instance check runs first, so an unknown handle gets NPERR_INVALID_INSTANCE_ERROR.
    // Otherwise the script bridge supplies the window object for this NPP.
    case NPNVWindowNPObject:
    {
        if (!usableInstance(npp, "NPN_GetValue(NPNVWindowNPObject)"))
            return NPERR_INVALID_INSTANCE_ERROR;
        *static_cast<NPObject**>(value) = browser().script().windowObject(npp);
        return NPERR_NO_ERROR;
    }
    // Unlike the window object, the element object is looked up by the PluginInstance, not by the
    // NPP.
    case NPNVPluginElementNPObject:
    {
        PluginInstance* instance = usableInstance(npp, "NPN_GetValue(NPNVPluginElementNPObject)");
        if (!instance)
            return NPERR_INVALID_INSTANCE_ERROR;
        *static_cast<NPObject**>(value) = browser().script().elementObject(instance);
        return NPERR_NO_ERROR;
    }
    default:
        // No toolkit (there is no GTK main loop here), no Xt, no XPCOM.
        return NPERR_GENERIC_ERROR;
    }
}

NPError setValue(NPP npp, NPPVariable variable, void* value)
{
    // Off the browser thread this returns the generic error, unlike getValue, which returns
    // NPERR_INVALID_PARAM.
    if (!onBrowserThread("NPN_SetValue"))
        return NPERR_GENERIC_ERROR;
    switch (variable)
    {
    // For boolean variables the pointer itself is the value, and null means FALSE. A null here is
    // therefore a request to go windowless, which is only traced and still answered with success.
    case NPPVpluginWindowBool:
        if (!value)
            browser().trace("instance asks to be windowless; this browser gives windows only");
        return NPERR_NO_ERROR;
    // Any non-null pointer means TRUE and marks the library to stay loaded; null clears that mark.
    case NPPVpluginKeepLibraryInMemory:
        browser().library().setKeepLoaded(value != nullptr);
        return NPERR_NO_ERROR;
    // These are accepted and ignored: the answer is success with no effect.
    case NPPVpluginTransparentBool:
    case NPPVpluginUsesDOMForCursorBool:
    case NPPVpluginUrlRequestsDisplayedBool:
    case NPPVpluginWantsAllNetworkStreams:
        (void)npp;
        return NPERR_NO_ERROR;
    default:
        return NPERR_GENERIC_ERROR;
    }
}

// ---- Identifiers (any thread) ----

NPIdentifier getStringIdentifier(const NPUTF8* name)
{
    // A null name maps to a null identifier without touching the table. Otherwise the same name
    // always yields the same pointer.
    return name ? browser().identifiers().fromString(name) : nullptr;
}

void getStringIdentifiers(const NPUTF8** names, int32_t count, NPIdentifier* identifiers)
{
    // A null array does nothing, and a count of zero or below runs no iterations. A null entry
    // inside names yields a null identifier at the same index.
    if (!names || !identifiers)
        return;
    for (int32_t i = 0; i < count; ++i)
        identifiers[i] = getStringIdentifier(names[i]);
}

NPIdentifier getIntIdentifier(int32_t value)
{
    // Any integer is accepted, negatives included, and a repeated value returns the same
    // identifier.
    return browser().identifiers().fromInt(value);
}

bool identifierIsString(NPIdentifier identifier)
{
    // Identifiers not made by this browser report false here.
    return browser().identifiers().isString(identifier);
}

NPUTF8* utf8FromIdentifier(NPIdentifier identifier)
{
    // Integer and unknown identifiers give null rather than their decimal text.
    if (!browser().identifiers().isString(identifier))
        return nullptr;
    const std::string name = browser().identifiers().keyOf(identifier);
    // The name is copied with its terminator into malloc memory that the plug-in owns and releases
    // with NPN_MemFree. For example, "foo" takes 4 bytes.
    char* copy = static_cast<char*>(std::malloc(name.size() + 1));
    std::memcpy(copy, name.c_str(), name.size() + 1);
    return copy;
}

int32_t intFromIdentifier(NPIdentifier identifier)
{
    // Identifiers that are strings or unknown yield INT32_MIN.
    return browser().identifiers().intOf(identifier);
}

// ---- Objects ----

NPObject* createObject(NPP npp, NPClass* aClass)
{
    onBrowserThread("NPN_CreateObject");
    // A null class or an NPP that is not alive is reported and yields null. Otherwise the object
    // table allocates the object with a reference count of one and records the NPP as its owner.
    if (!aClass || !browser().isAlive(npp))
    {
        browser().violation("NPN_CreateObject called for " + browser().describeInstance(npp));
        return nullptr;
    }
    return browser().objects().create(npp, aClass);
}

NPObject* retainObject(NPObject* object)
{
    return browser().retainObject(object);
}

void releaseObject(NPObject* object)
{
    browser().releaseObject(object);
}

void releaseVariantValue(NPVariant* variant)
{
    // This is the same routine evaluate uses to drop a result the caller did not ask for.
    ScriptBridge::releaseVariant(variant);
}

void setException(NPObject*, const NPUTF8* message)
{
    // The message is kept on the browser with a flag, and a later call overwrites an earlier
    // message. A null message is stored as empty text.
    if (!onBrowserThread("NPN_SetException"))
        return;
    browser().pendingException = message ? message : "";
    browser().hasPendingException = true;
}

// ---- Scripting: every call goes to the object's class (page objects have the browser's). ----

bool invoke(NPP npp, NPObject* object, NPIdentifier name, const NPVariant* args, uint32_t argCount,
            NPVariant* result)
{
    // The result is set to void before any check, so on every failure path the caller holds a void
    // variant that it can release harmlessly.
    if (result)
        VOID_TO_NPVARIANT(*result);
    if (!scriptingAllowed(npp, object, "NPN_Invoke") || !object->_class->invoke)
        return false;
    // When the caller passes no result, the class hook still gets a valid out pointer to write to.
    NPVariant ignored;
    return object->_class->invoke(object, name, args, argCount, result ? result : &ignored);
}

bool invokeDefault(NPP npp, NPObject* object, const NPVariant* args, uint32_t argCount,
                   NPVariant* result)
{
    if (result)
        VOID_TO_NPVARIANT(*result);
    if (!scriptingAllowed(npp, object, "NPN_InvokeDefault") || !object->_class->invokeDefault)
        return false;
    NPVariant ignored;
    return object->_class->invokeDefault(object, args, argCount, result ? result : &ignored);
}

bool construct(NPP npp, NPObject* object, const NPVariant* args, uint32_t argCount, NPVariant* result)
{
    if (result)
        VOID_TO_NPVARIANT(*result);
    // NP_CLASS_STRUCT_VERSION_HAS_CTOR checks that the class struct's version is new enough to
    // contain the construct field before that field is read. An older, shorter NPClass is
    // therefore never read past its end.
    if (!scriptingAllowed(npp, object, "NPN_Construct") ||
        !NP_CLASS_STRUCT_VERSION_HAS_CTOR(object->_class) || !object->_class->construct)
        return false;
    NPVariant ignored;
    return object->_class->construct(object, args, argCount, result ? result : &ignored);
}

bool evaluate(NPP npp, NPObject* object, NPString* script, NPVariant* result)
{
    if (result)
        VOID_TO_NPVARIANT(*result);
    if (!scriptingAllowed(npp, object, "NPN_Evaluate") || !script)
        return false;
    // NPString text need not be terminated, so exactly UTF8Length bytes are copied. A null
    // character pointer gives empty text whatever the length says.
    const std::string text(script->UTF8Characters ? script->UTF8Characters : "",
                           script->UTF8Characters ? script->UTF8Length : 0);
    browser().trace("NPN_Evaluate(%s)", text.c_str());
    NPVariant ignored;
    // Unlike invoke, evaluation goes to the script bridge, not to the object's class; the object
    // only has to pass the checks above.
    const bool ok = browser().script().evaluate(npp, text, result ? result : &ignored);
    // When the caller gave no result, the value the bridge wrote into the scratch variant is
    // released here.
    if (!result)
        ScriptBridge::releaseVariant(&ignored);
    return ok;
}

bool getProperty(NPP npp, NPObject* object, NPIdentifier name, NPVariant* result)
{
    if (result)
        VOID_TO_NPVARIANT(*result);
    // A null result is refused after the common checks, because the class hook needs somewhere to
    // write.
    if (!scriptingAllowed(npp, object, "NPN_GetProperty") || !object->_class->getProperty || !result)
        return false;
    return object->_class->getProperty(object, name, result);
}

bool setProperty(NPP npp, NPObject* object, NPIdentifier name, const NPVariant* value)
{
    if (!scriptingAllowed(npp, object, "NPN_SetProperty") || !object->_class->setProperty)
        return false;
    return object->_class->setProperty(object, name, value);
}

bool removeProperty(NPP npp, NPObject* object, NPIdentifier name)
{
    if (!scriptingAllowed(npp, object, "NPN_RemoveProperty") || !object->_class->removeProperty)
        return false;
    return object->_class->removeProperty(object, name);
}

bool hasProperty(NPP npp, NPObject* object, NPIdentifier name)
{
    if (!scriptingAllowed(npp, object, "NPN_HasProperty") || !object->_class->hasProperty)
        return false;
    return object->_class->hasProperty(object, name);
}

bool hasMethod(NPP npp, NPObject* object, NPIdentifier name)
{
    if (!scriptingAllowed(npp, object, "NPN_HasMethod") || !object->_class->hasMethod)
        return false;
    return object->_class->hasMethod(object, name);
}

bool enumerate(NPP npp, NPObject* object, NPIdentifier** names, uint32_t* count)
{
    // Both outputs are cleared first, so a refused call leaves no stale array or count behind.
    if (names)
        *names = nullptr;
    if (count)
        *count = 0;
    // As with construct, the version check keeps older class structs without an enumerate field
    // from being read past their end.
    if (!scriptingAllowed(npp, object, "NPN_Enumerate") ||
        !NP_CLASS_STRUCT_VERSION_HAS_ENUM(object->_class) || !object->_class->enumerate)
        return false;
    return object->_class->enumerate(object, names, count);
}

// ---- Threads and timers ----

void pluginThreadAsyncCall(NPP npp, NPN_AsyncCallFunc func, void* userData)
{
    // This call may come from any thread, so it has no browser-thread check. A null function is
    // dropped silently.
    if (!func)
        return;
    if (browser().postAsync(npp, func, userData))
        return;
    const std::string state = browser().describeInstance(npp);
    // A refusal while the instance is being destroyed is only traced; any other refusal is
    // reported as a violation. The test matches the browser's description text, so it depends on
    // that exact wording.
    if (state.find("while NPP_Destroy runs") != std::string::npos)
        browser().trace("dropped an async call queued while %s", state.c_str());
    else
        browser().violation("NPN_PluginThreadAsyncCall called for " + state);
}

uint32_t scheduleTimer(NPP npp, uint32_t interval, NPBool repeat, NPN_TimerFunc timerFunc)
{
    // Returning 0 signals failure to the plug-in. The loop hands out ids starting at 1, so a real
    // timer never gets 0.
    if (!timerFunc || !onBrowserThread("NPN_ScheduleTimer") || !usableInstance(npp, "NPN_ScheduleTimer"))
        return 0;
    // The callback must pass the plug-in its own timer id, which exists only after addTimer
    // returns. The lambda therefore captures a shared cell that is filled in afterwards and read
    // on each firing. For example, if addTimer returns 7, the cell becomes 7 and each firing calls
    // timerFunc(npp, 7).
    std::shared_ptr<uint32_t> id = std::make_shared<uint32_t>(0);
    *id = browser().loop().addTimer(npp, interval, repeat != 0, [npp, timerFunc, id] {
        // A timer that outlives its instance fires into nothing instead of calling into a dead
        // plug-in.
        if (browser().isLive(npp))
            timerFunc(npp, *id);
    });
    return *id;
}

void unscheduleTimer(NPP, uint32_t timerID)
{
    // The NPP is ignored and the timer is found by id alone. An unknown id removes nothing.
    if (onBrowserThread("NPN_UnscheduleTimer"))
        browser().loop().removeTimer(timerID);
}

// ---- What a windowed plug-in on X11 does not need ----

NPError getValueForURL(NPP, NPNURLVariable, const char*, char** value, uint32_t* len)
{
    // The out parameters are cleared before the error is returned, so the caller never reads
    // leftover values.
    if (value)
        *value = nullptr;
    if (len)
        *len = 0;
    return NPERR_GENERIC_ERROR;
}
NPError setValueForURL(NPP, NPNURLVariable, const char*, const char*, uint32_t)
{
    return NPERR_GENERIC_ERROR;
}
NPError getAuthenticationInfo(NPP, const char*, const char*, int32_t, const char*, const char*,
                              char**, uint32_t*, char**, uint32_t*)
{
    return NPERR_GENERIC_ERROR;
}
NPError popUpContextMenu(NPP, NPMenu*) { return NPERR_GENERIC_ERROR; }
NPBool convertPoint(NPP, double, double, NPCoordinateSpace, double*, double*, NPCoordinateSpace)
{
    return FALSE;
}
NPBool handleEvent(NPP, void*, NPBool) { return FALSE; }
NPBool unfocusInstance(NPP, NPFocusDirection) { return FALSE; }
void urlRedirectResponse(NPP, void*, NPBool) {}
} // namespace

const char* browserUserAgent()
{
    // The returned text is a string literal, so the pointer stays valid for the whole run and must
    // not be freed.
    return "LumoraTestBrowser/1.0 (X11; Linux x86_64)";
}

void fillBrowserFuncs(NPNetscapeFuncs& f)
{
    // Value-initialising the table first leaves every field not assigned below as null.
    f = NPNetscapeFuncs();
    f.size = sizeof(NPNetscapeFuncs);
    // The high byte carries the major version and the low byte the minor version.
    f.version = (NP_VERSION_MAJOR << 8) | NP_VERSION_MINOR;
    f.geturl = getURL;
    f.posturl = postURL;
    f.requestread = requestRead;
    f.newstream = newStream;
    f.write = writeStream;
    f.destroystream = destroyStream;
    f.status = status;
    f.uagent = userAgent;
    f.memalloc = memAlloc;
    f.memfree = memFree;
    f.memflush = memFlush;
    f.reloadplugins = reloadPlugins;
    f.getJavaEnv = getJavaEnv;
    f.getJavaPeer = getJavaPeer;
    f.geturlnotify = getURLNotify;
    f.posturlnotify = postURLNotify;
    f.getvalue = getValue;
    f.setvalue = setValue;
    f.invalidaterect = invalidateRect;
    f.invalidateregion = invalidateRegion;
    f.forceredraw = forceRedraw;
    f.getstringidentifier = getStringIdentifier;
    f.getstringidentifiers = getStringIdentifiers;
    f.getintidentifier = getIntIdentifier;
    f.identifierisstring = identifierIsString;
    f.utf8fromidentifier = utf8FromIdentifier;
    f.intfromidentifier = intFromIdentifier;
    f.createobject = createObject;
    f.retainobject = retainObject;
    f.releaseobject = releaseObject;
    f.invoke = invoke;
    f.invokeDefault = invokeDefault;
    f.evaluate = evaluate;
    f.getproperty = getProperty;
    f.setproperty = setProperty;
    f.removeproperty = removeProperty;
    f.hasproperty = hasProperty;
    f.hasmethod = hasMethod;
    f.releasevariantvalue = releaseVariantValue;
    f.setexception = setException;
    f.pushpopupsenabledstate = pushPopupsEnabledState;
    f.poppopupsenabledstate = popPopupsEnabledState;
    f.enumerate = enumerate;
    f.pluginthreadasynccall = pluginThreadAsyncCall;
    f.construct = construct;
    f.getvalueforurl = getValueForURL;
    f.setvalueforurl = setValueForURL;
    f.getauthenticationinfo = getAuthenticationInfo;
    f.scheduletimer = scheduleTimer;
    f.unscheduletimer = unscheduleTimer;
    f.popupcontextmenu = popUpContextMenu;
    f.convertpoint = convertPoint;
    f.handleevent = handleEvent;
    f.unfocusinstance = unfocusInstance;
    f.urlredirectresponse = urlRedirectResponse;
}
