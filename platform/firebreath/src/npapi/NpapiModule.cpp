// The plug-in library's NPAPI side: the library entry points, the browser's function table and
// the per-instance functions that drive the kit's plug-in object.
#include "NpapiModule.h"

#include "NpapiBrowserHost.h"

#include <firebreath/FactoryBase.h>
#include <firebreath/PluginCore.h>
#include <firebreath/PluginEvents.h>
#include <firebreath/PluginWindow.h>

#include <cstddef>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>

namespace FB {
namespace Npapi {

namespace {

// Copy of the browser's function table, made in NP_Initialize. Members past the size the browser
// gave stay zero, so each wrapper below tests its member before calling it.
NPNetscapeFuncs g_browser;
// Set by NP_Initialize once the table is copied. Cleared by NP_Shutdown when the count reaches
// zero. NPP_New refuses to create an instance while it is false.
bool g_browserReady = false;
// Counts NP_Initialize calls not yet matched by NP_Shutdown. The factory's global initialise runs
// on the first call and its deinitialise on the last matching shutdown.
int g_initializeCount = 0;

} // namespace

const NPNetscapeFuncs& browser()
{
    return g_browser;
}

bool browserReady()
{
    return g_browserReady;
}

// Returns null when the browser supplied no allocator, so callers must handle a null result, as
// copyToBrowserMemory does.
void* memAlloc(uint32_t size)
{
    return g_browser.memalloc ? g_browser.memalloc(size) : 0;
}

void memFree(void* p)
{
    if (p && g_browser.memfree)
        g_browser.memfree(p);
}

// A null object, or a browser without a retain function, gives the object back unchanged with no
// reference taken.
NPObject* retainObject(NPObject* o)
{
    if (o && g_browser.retainobject)
        return g_browser.retainobject(o);
    return o;
}

void releaseObject(NPObject* o)
{
    if (o && g_browser.releaseobject)
        g_browser.releaseobject(o);
}

void releaseVariantValue(NPVariant* v)
{
    if (v && g_browser.releasevariantvalue)
        g_browser.releasevariantvalue(v);
}

void setException(NPObject* o, const std::string& message)
{
    if (g_browser.setexception)
        g_browser.setexception(o, message.c_str());
}

NPIdentifier stringIdentifier(const std::string& name)
{
    return g_browser.getstringidentifier ? g_browser.getstringidentifier(name.c_str()) : 0;
}

// An integer identifier gives its decimal text, so identifier 3 gives "3". When the browser lacks
// identifierisstring, every identifier is read as a string. A null id or a missing browser member
// gives the empty string.
std::string identifierName(NPIdentifier id)
{
    if (!id)
        return std::string();
    if (g_browser.identifierisstring && !g_browser.identifierisstring(id))
        return g_browser.intfromidentifier ? std::to_string(g_browser.intfromidentifier(id)) : std::string();
    if (!g_browser.utf8fromidentifier)
        return std::string();
    NPUTF8* utf8 = g_browser.utf8fromidentifier(id);
    std::string name = utf8 ? std::string(utf8) : std::string();
    // The browser's UTF-8 buffer belongs to the caller, so it is copied into the std::string first
    // and freed right after. memFree ignores null.
    memFree(utf8);
    return name;
}

// Allocates one byte more than the text for the terminator, so "abc" takes 4 bytes. When the
// allocation fails, null is returned and nothing is copied.
char* copyToBrowserMemory(const std::string& text)
{
    char* copy = static_cast<char*>(memAlloc(static_cast<uint32_t>(text.size() + 1)));
    if (copy)
    {
        std::memcpy(copy, text.data(), text.size());
        copy[text.size()] = '\0';
    }
    return copy;
}

namespace {

// One embedded object: the kit's plug-in object, its host and its window.
struct Instance
{
    std::shared_ptr<NpapiBrowserHost> host;
    PluginCorePtr plugin;
    std::unique_ptr<PluginWindow> window;
};

// pdata holds the Instance from the end of a successful NPP_New until NPP_Destroy clears it. A
// null npp or a cleared pdata gives null, which each NPP_ function turns into an error or a no-op.
Instance* instanceOf(NPP npp)
{
    return npp ? static_cast<Instance*>(npp->pdata) : 0;
}

void report(const char* where, const std::exception& e)
{
    std::cerr << "plug-in " << where << ": " << e.what() << std::endl;
}

// Built once from the factory and kept in a function-local static, so the c_str() pointer handed
// to the browser stays valid after the call. If the factory throws, the static stays unbuilt and
// the next call tries again.
const std::string& mimeDescriptionText()
{
    static const std::string text = getFactoryInstance()->getMIMEDescription();
    return text;
}

const std::string& pluginNameText()
{
    static const std::string text = getFactoryInstance()->getPluginName();
    return text;
}

const std::string& pluginDescriptionText()
{
    // Only the description of the factory's default MIME type is reported for the whole library.
    static const std::string text = [] {
        FactoryBasePtr factory = getFactoryInstance();
        return factory->getPluginDescription(factory->getDefaultMimeType());
    }();
    return text;
}

// Serves the two library-wide strings without an instance; NPP_GetValue and NP_GetValue both come
// here. A null value pointer, or any other variable, gives NPERR_INVALID_PARAM.
NPError libraryValue(NPPVariable variable, void* value)
{
    if (!value)
        return NPERR_INVALID_PARAM;
    switch (variable)
    {
    case NPPVpluginNameString:
        *static_cast<const char**>(value) = pluginNameText().c_str();
        return NPERR_NO_ERROR;
    case NPPVpluginDescriptionString:
        *static_cast<const char**>(value) = pluginDescriptionText().c_str();
        return NPERR_NO_ERROR;
    default:
        return NPERR_INVALID_PARAM;
    }
}

// Sends a mouse event of the window to the plug-in object; true when it handled it.
bool sendMouseEvent(Instance& instance, const XEvent& event)
{
    // A mouse event that arrives while no window is set (before NPP_SetWindow, or after it cleared
    // the window) is reported as unhandled.
    PluginWindow* window = instance.window.get();
    if (!window)
        return false;
    if (event.type == MotionNotify)
    {
        MouseMoveEvent move(event.xmotion.x, event.xmotion.y);
        return window->SendEvent(&move);
    }
    if (event.type != ButtonPress && event.type != ButtonRelease)
        return false;
    MouseButtonEvent::MouseButton button;
    // Only X buttons 1 to 3 are forwarded. Buttons 4 and up return 0, so the browser sees the
    // event as unhandled.
    switch (event.xbutton.button)
    {
    case Button1:
        button = MouseButtonEvent::MouseButton_Left;
        break;
    case Button2:
        button = MouseButtonEvent::MouseButton_Middle;
        break;
    case Button3:
        button = MouseButtonEvent::MouseButton_Right;
        break;
    default:
        return false; // the wheel
    }
    if (event.type == ButtonPress)
    {
        MouseDownEvent down(button, event.xbutton.x, event.xbutton.y);
        return window->SendEvent(&down);
    }
    MouseUpEvent up(button, event.xbutton.x, event.xbutton.y);
    return window->SendEvent(&up);
}

} // namespace

} // namespace Npapi
} // namespace FB

using namespace FB;
using namespace FB::Npapi;

extern "C" {

// The Instance lives in a unique_ptr, so each early return or exception frees it. The plug-in
// object is made by MIME type, given its host and the embed tag's attributes, and only then is the
// Instance stored in pdata and setReady called.
NP_EXPORT(NPError) NPP_New(NPMIMEType pluginType, NPP npp, uint16_t mode, int16_t argc, char* argn[], char* argv[],
                           NPSavedData* saved)
{
    (void)mode;
    (void)saved;
    if (!npp)
        return NPERR_INVALID_INSTANCE_ERROR;
    if (!browserReady())
        return NPERR_GENERIC_ERROR;
    std::unique_ptr<Instance> instance(new Instance);
    try
    {
        instance->plugin = getFactoryInstance()->createPlugin(pluginType ? pluginType : "");
        if (!instance->plugin)
            return NPERR_GENERIC_ERROR;
        instance->host = NpapiBrowserHost::create(npp);
        instance->plugin->SetHost(instance->host);

        VariantMap params;
        // Each attribute name becomes a key holding its value as a string variant. A missing value
        // becomes the empty string, a null name is skipped, and a repeated name keeps its last
        // value.
        for (int16_t i = 0; i < argc; ++i)
            if (argn && argn[i])
                params[argn[i]] = variant(std::string(argv && argv[i] ? argv[i] : ""));
        instance->plugin->setParams(params);

        // A windowless plug-in sets NPPVpluginWindowBool to false here, during creation, before
        // the instance is published and made ready.
        if (instance->plugin->isWindowless() && browser().setvalue)
            browser().setvalue(npp, NPPVpluginWindowBool, 0);

        // pdata is stored before setReady runs. If setReady throws, the catch below clears pdata
        // again.
        npp->pdata = instance.get();
        instance->plugin->setReady();
    }
    catch (const std::exception& e)
    {
        report("creation", e);
        // The host is told its instance is gone, so no further browser call names this NPP. The
        // unique_ptr then frees the half-built Instance.
        npp->pdata = 0;
        if (instance->host)
            instance->host->instanceDestroyed();
        return NPERR_GENERIC_ERROR;
    }
    // Ownership passes to pdata; NPP_Destroy deletes it.
    instance.release();
    return NPERR_NO_ERROR;
}

NP_EXPORT(NPError) NPP_Destroy(NPP npp, NPSavedData** save)
{
    if (save)
        *save = 0;
    Instance* instance = instanceOf(npp);
    if (!instance)
        return NPERR_INVALID_INSTANCE_ERROR;
    // This local copy keeps the host alive after instance->host is reset below. That lets it free
    // its retained page objects and be marked destroyed last.
    std::shared_ptr<NpapiBrowserHost> host = instance->host;
    try
    {
        // The page hears nothing from here on: the host goes first, then the window, then the
        // plug-in object's own shutdown, then the object itself.
        host->shutdown();
        instance->plugin->ClearWindow();
        instance->plugin->shutdown();
    }
    catch (const std::exception& e)
    {
        report("shutdown", e);
    }
    // These resets run even when shutdown threw. The plug-in object is dropped before the host
    // frees the page objects it retained.
    instance->window.reset();
    instance->plugin.reset();
    instance->host.reset();
    host->freeRetainedObjects();
    host->instanceDestroyed();
    // pdata is cleared before the delete, so any later call for this NPP finds no instance.
    npp->pdata = 0;
    delete instance;
    return NPERR_NO_ERROR;
}

// There are three cases. A null window or handle clears the plug-in's window. The same X window id
// as before only resizes and sends ResizedEvent, so id 42 resent at 300 by 200 after 200 by 100
// takes the resize path. A different id replaces the PluginWindow.
NP_EXPORT(NPError) NPP_SetWindow(NPP npp, NPWindow* window)
{
    Instance* instance = instanceOf(npp);
    if (!instance)
        return NPERR_INVALID_INSTANCE_ERROR;
    try
    {
        if (!window || !window->window)
        {
            instance->plugin->ClearWindow();
            instance->window.reset();
            return NPERR_NO_ERROR;
        }
        const unsigned long handle = reinterpret_cast<unsigned long>(window->window);
        if (instance->window && instance->window->getNativeWindow() == handle)
        {
            instance->window->setWindowSize(window->width, window->height);
            ResizedEvent resized;
            instance->window->SendEvent(&resized);
            return NPERR_NO_ERROR;
        }
        // The plug-in clears its window before the PluginWindow it was given is destroyed.
        if (instance->window)
        {
            instance->plugin->ClearWindow();
            instance->window.reset();
        }
        void* display = 0;
        // The display comes from the X11 callback struct when the browser sends ws_info; otherwise
        // PluginWindow gets a null display.
        if (window->ws_info)
            display = static_cast<NPSetWindowCallbackStruct*>(window->ws_info)->display;
        instance->window.reset(new PluginWindow(display, handle, window->width, window->height));
        instance->plugin->SetWindow(instance->window.get());
    }
    catch (const std::exception& e)
    {
        report("window", e);
        return NPERR_GENERIC_ERROR;
    }
    return NPERR_NO_ERROR;
}

// Streams are taken as normal streams, and their data is dropped in NPP_Write.
NP_EXPORT(NPError) NPP_NewStream(NPP npp, NPMIMEType, NPStream*, NPBool, uint16_t* stype)
{
    if (!instanceOf(npp))
        return NPERR_INVALID_INSTANCE_ERROR;
    if (stype)
        *stype = NP_NORMAL;
    return NPERR_NO_ERROR;
}

NP_EXPORT(NPError) NPP_DestroyStream(NPP npp, NPStream*, NPReason)
{
    return instanceOf(npp) ? NPERR_NO_ERROR : NPERR_INVALID_INSTANCE_ERROR;
}

NP_EXPORT(int32_t) NPP_WriteReady(NPP, NPStream*)
{
    // Reports a large buffer so the browser may send big chunks; NPP_Write accepts every byte.
    return 0x0fffffff;
}

NP_EXPORT(int32_t) NPP_Write(NPP, NPStream*, int32_t, int32_t len, void*)
{
    // Streams are not used: their data is accepted and dropped.
    return len;
}

NP_EXPORT(void) NPP_StreamAsFile(NPP, NPStream*, const char*)
{
}

NP_EXPORT(void) NPP_Print(NPP, NPPrint*)
{
}

NP_EXPORT(int16_t) NPP_HandleEvent(NPP npp, void* event)
{
    Instance* instance = instanceOf(npp);
    if (!instance || !event)
        return 0;
    try
    {
        // The event is read as an X11 XEvent. Returning 1 tells the browser the plug-in consumed
        // it.
        return sendMouseEvent(*instance, *static_cast<XEvent*>(event)) ? 1 : 0;
    }
    catch (const std::exception& e)
    {
        report("event", e);
        return 0;
    }
}

NP_EXPORT(void) NPP_URLNotify(NPP, const char*, NPReason, void*)
{
}

NP_EXPORT(NPError) NPP_GetValue(NPP npp, NPPVariable variable, void* value)
{
    if (!value)
        return NPERR_INVALID_PARAM;
    // Name and description are answered before the instance lookup, so a call without an instance
    // still gets them.
    if (variable == NPPVpluginNameString || variable == NPPVpluginDescriptionString)
        return libraryValue(variable, value);
    Instance* instance = instanceOf(npp);
    if (!instance)
        return NPERR_INVALID_INSTANCE_ERROR;
    try
    {
        switch (variable)
        {
        case NPPVpluginScriptableNPObject:
        {
            // The page object comes back retained for the browser. A null result, as when the
            // instance is gone, is reported as a generic error.
            NPObject* object = instance->host->getScriptableObject(instance->plugin->getRootJSAPI());
            *static_cast<NPObject**>(value) = object;
            return object ? NPERR_NO_ERROR : NPERR_GENERIC_ERROR;
        }
        case NPPVpluginNeedsXEmbed:
            // The plug-in draws straight into the window the browser gives it.
            *static_cast<NPBool*>(value) = FALSE;
            return NPERR_NO_ERROR;
        case NPPVpluginWindowBool:
            *static_cast<NPBool*>(value) = instance->plugin->isWindowless() ? FALSE : TRUE;
            return NPERR_NO_ERROR;
        default:
            return NPERR_INVALID_PARAM;
        }
    }
    catch (const std::exception& e)
    {
        report("value", e);
        return NPERR_GENERIC_ERROR;
    }
}

NP_EXPORT(NPError) NPP_SetValue(NPP npp, NPNVariable, void*)
{
    // The plug-in takes no values from the browser; a live instance always gets
    // NPERR_GENERIC_ERROR.
    return instanceOf(npp) ? NPERR_GENERIC_ERROR : NPERR_INVALID_INSTANCE_ERROR;
}

static void fillPluginFuncs(NPPluginFuncs* funcs)
{
    // Only the members inside the size the browser gave are written.
    NPPluginFuncs mine;
    std::memset(&mine, 0, sizeof(mine));
    // The browser's own size is written back, so the table never claims members beyond what the
    // browser allotted.
    mine.size = funcs->size;
    // Major version in the high byte and minor in the low byte, the same layout NP_Initialize
    // reads from the browser with >> 8.
    mine.version = (NP_VERSION_MAJOR << 8) | NP_VERSION_MINOR;
    mine.newp = &NPP_New;
    mine.destroy = &NPP_Destroy;
    mine.setwindow = &NPP_SetWindow;
    mine.newstream = &NPP_NewStream;
    mine.destroystream = &NPP_DestroyStream;
    mine.asfile = &NPP_StreamAsFile;
    mine.writeready = &NPP_WriteReady;
    mine.write = &NPP_Write;
    mine.print = &NPP_Print;
    mine.event = &NPP_HandleEvent;
    mine.urlnotify = &NPP_URLNotify;
    mine.getvalue = &NPP_GetValue;
    mine.setvalue = &NPP_SetValue;
    // A size of 0 is taken as the full table, and the full size is then written back. A browser
    // size larger than this struct is capped at it.
    std::size_t size = funcs->size ? funcs->size : sizeof(NPPluginFuncs);
    if (size > sizeof(NPPluginFuncs))
        size = sizeof(NPPluginFuncs);
    if (!funcs->size)
        mine.size = sizeof(NPPluginFuncs);
    std::memcpy(funcs, &mine, size);
}

NP_EXPORT(NPError) NP_GetEntryPoints(NPPluginFuncs* pluginFuncs)
{
    if (!pluginFuncs)
        return NPERR_INVALID_FUNCTABLE_ERROR;
    // Fills only the plug-in table. The browser table and the initialise count are left alone.
    fillPluginFuncs(pluginFuncs);
    return NPERR_NO_ERROR;
}

NP_EXPORT(NPError) NP_Initialize(NPNetscapeFuncs* browserFuncs, NPPluginFuncs* pluginFuncs)
{
    if (!browserFuncs || !pluginFuncs)
        return NPERR_INVALID_FUNCTABLE_ERROR;
    // The high byte is the major version. Only a newer major version is refused; any minor version
    // passes.
    if ((browserFuncs->version >> 8) > NP_VERSION_MAJOR)
        return NPERR_INCOMPATIBLE_VERSION_ERROR;
    // Queued calls need the browser's async call: a table without it is too old.
    const std::size_t needed = offsetof(NPNetscapeFuncs, pluginthreadasynccall) + sizeof(NPN_PluginThreadAsyncCallProcPtr);
    if (browserFuncs->size < needed)
        return NPERR_INVALID_FUNCTABLE_ERROR;

    // Zeroing first leaves every member beyond the browser's size null. The copy is capped at this
    // struct's size when the browser's table is larger.
    std::memset(&g_browser, 0, sizeof(g_browser));
    std::memcpy(&g_browser, browserFuncs, browserFuncs->size < sizeof(g_browser) ? browserFuncs->size : sizeof(g_browser));
    // The table is marked ready and the plug-in table filled before the factory runs, so both stay
    // set even when global initialisation throws and an error is returned.
    g_browserReady = true;
    fillPluginFuncs(pluginFuncs);

    try
    {
        // The post-increment runs the global initialise only when the count was zero, and the
        // count rises even when it throws.
        if (g_initializeCount++ == 0)
            getFactoryInstance()->globalPluginInitialize();
    }
    catch (const std::exception& e)
    {
        report("initialisation", e);
        return NPERR_GENERIC_ERROR;
    }
    return NPERR_NO_ERROR;
}

NP_EXPORT(NPError) NP_Shutdown(void)
{
    try
    {
        // The count never drops below zero, so an unmatched shutdown leaves it at zero.
        if (g_initializeCount > 0 && --g_initializeCount == 0)
            getFactoryInstance()->globalPluginDeinitialize();
    }
    catch (const std::exception& e)
    {
        report("shutdown", e);
    }
    // The browser table is forgotten only when no initialisation remains. After that the wrappers
    // return null or do nothing.
    if (g_initializeCount == 0)
    {
        g_browserReady = false;
        std::memset(&g_browser, 0, sizeof(g_browser));
    }
    return NPERR_NO_ERROR;
}

NP_EXPORT(const char*) NP_GetMIMEDescription(void)
{
    try
    {
        // If building the text throws, the empty string literal is returned instead; it stays
        // valid for the browser.
        return mimeDescriptionText().c_str();
    }
    catch (const std::exception&)
    {
        return "";
    }
}

NP_EXPORT(NPError) NP_GetValue(void* future, NPPVariable variable, void* value)
{
    (void)future;
    try
    {
        // future is ignored; only the name and the description are served.
        return libraryValue(variable, value);
    }
    catch (const std::exception&)
    {
        return NPERR_GENERIC_ERROR;
    }
}

} // extern "C"
