// nplumora through its NPAPI entry points, loaded with dlopen and driven by a small browser of
// this test's own: the function table, identifiers, objects, a page window with a console, and the
// queue of async calls that the test's thread (the browser thread) drains.
#include "EngineFixture.h"
#include "HostileHttpServer.h"
#include "HttpTestServer.h"
#include "SmallBuilding.h"

#include "cache/ServerFetch.h"

#include <npapi/npapi.h>

#include <osg/Geode>
#include <osg/ShapeDrawable>
#include <osgDB/WriteFile>

#include <X11/Xlib.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------------
// The browser side

struct Identifier
{
    // isString tells which of name and number holds the identifier's value; the other field stays
    // empty or 0.
    bool isString;
    std::string name;
    int32_t number;
};

// Guards both identifier maps, so concurrent lookups of the same name or number create one
// Identifier.
std::mutex identifierMutex;
// Identifiers live as long as the program, as a browser's do.
std::map<std::string, std::unique_ptr<Identifier> > stringIds;
std::map<int32_t, std::unique_ptr<Identifier> > intIds;

// The same name always gives the same pointer, so pointer equality stands for identifier equality.
// operator[] inserts an empty slot that is filled on first use.
NPIdentifier getStringIdentifier(const NPUTF8* name)
{
    std::lock_guard<std::mutex> lock(identifierMutex);
    std::unique_ptr<Identifier>& id = stringIds[name];
    if (!id)
        id.reset(new Identifier{true, name, 0});
    return id.get();
}

// Works like getStringIdentifier; the name stays empty, so nameOf gives "" for number identifiers.
NPIdentifier getIntIdentifier(int32_t number)
{
    std::lock_guard<std::mutex> lock(identifierMutex);
    std::unique_ptr<Identifier>& id = intIds[number];
    if (!id)
        id.reset(new Identifier{false, "", number});
    return id.get();
}

std::string nameOf(NPIdentifier id)
{
    return static_cast<Identifier*>(id)->name;
}

// Asks for at least one byte, so a zero-size request still yields a block that memFree can
// release.
void* memAlloc(uint32_t size)
{
    return std::malloc(size ? size : 1);
}

void memFree(void* p)
{
    std::free(p);
}

// Uses the class's allocate when it has one, and plain malloc otherwise. The object starts with a
// count of 1, and that reference belongs to the caller.
NPObject* createObject(NPP npp, NPClass* cls)
{
    NPObject* o = cls->allocate ? cls->allocate(npp, cls) : static_cast<NPObject*>(std::malloc(sizeof(NPObject)));
    o->_class = cls;
    o->referenceCount = 1;
    return o;
}

NPObject* retainObject(NPObject* o)
{
    if (o)
        ++o->referenceCount;
    return o;
}

// Accepts null. At zero it frees through the class's deallocate, or with free to match the malloc
// in createObject.
void releaseObject(NPObject* o)
{
    if (!o || --o->referenceCount > 0)
        return;
    if (o->_class->deallocate)
        o->_class->deallocate(o);
    else
        std::free(o);
}

// String characters go back through memFree, so a string handed to the page must have come from
// memAlloc. Objects lose one reference, and the variant is left void, so a second release does
// nothing.
void releaseVariantValue(NPVariant* v)
{
    if (v->type == NPVariantType_String)
        memFree(const_cast<NPUTF8*>(v->value.stringValue.UTF8Characters));
    else if (v->type == NPVariantType_Object)
        releaseObject(v->value.objectValue);
    VOID_TO_NPVARIANT(*v);
}

// A plain value copied out of the plug-in's values, for the page's records.
struct Value
{
    NPVariantType type;
    std::string text;
    double number;
    NPObject* object;
};

// Bools are stored as 0 or 1 in number, and void or null leave every field at its default. An
// object pointer is copied without a retain; record takes that reference separately.
Value copyValue(const NPVariant& v)
{
    Value out{v.type, "", 0.0, 0};
    switch (v.type)
    {
    case NPVariantType_Bool:
        out.number = v.value.boolValue;
        break;
    case NPVariantType_Int32:
        out.number = v.value.intValue;
        break;
    case NPVariantType_Double:
        out.number = v.value.doubleValue;
        break;
    case NPVariantType_String:
        // Copied with its length, because an NPString is not zero-terminated.
        out.text.assign(v.value.stringValue.UTF8Characters, v.value.stringValue.UTF8Length);
        break;
    case NPVariantType_Object:
        out.object = v.value.objectValue;
        break;
    default:
        break;
    }
    return out;
}

// A page object (window, console, function) recording the calls made on it; the window answers
// "console" with the console object.
struct PageObject : NPObject
{
    struct Call
    {
        std::string name; // "" for a call of the object itself
        std::vector<Value> args;
        std::thread::id thread;
    };
    std::vector<Call> calls;
    // An owned reference: pageDeallocate releases it.
    NPObject* console = 0;
};

// Made with new as a PageObject, so pageDeallocate must delete it as one instead of freeing it.
NPObject* pageAllocate(NPP, NPClass*)
{
    return new PageObject;
}

void pageDeallocate(NPObject* o)
{
    PageObject* page = static_cast<PageObject*>(o);
    releaseObject(page->console);
    delete page;
}

// Copies the arguments and retains each object among them, because copyValue does not. TearDown
// releases these references for window and console calls. The result is void, and the call reports
// success.
bool record(NPObject* o, const std::string& name, const NPVariant* args, uint32_t count, NPVariant* result)
{
    PageObject::Call call{name, {}, std::this_thread::get_id()};
    for (uint32_t i = 0; i < count; ++i)
    {
        call.args.push_back(copyValue(args[i]));
        if (args[i].type == NPVariantType_Object)
            retainObject(args[i].value.objectValue); // kept for the test to use
    }
    static_cast<PageObject*>(o)->calls.push_back(call);
    VOID_TO_NPVARIANT(*result);
    return true;
}

// Every name counts as a method, so the plug-in finds any window function it looks for, such as
// the one named by onload.
bool pageHasMethod(NPObject*, NPIdentifier)
{
    return true;
}

bool pageInvoke(NPObject* o, NPIdentifier name, const NPVariant* args, uint32_t count, NPVariant* result)
{
    return record(o, nameOf(name), args, count, result);
}

bool pageInvokeDefault(NPObject* o, const NPVariant* args, uint32_t count, NPVariant* result)
{
    return record(o, "", args, count, result);
}

// Only "console" exists, and only on an object whose console is set, which in SetUp is the window.
bool pageHasProperty(NPObject* o, NPIdentifier name)
{
    return nameOf(name) == "console" && static_cast<PageObject*>(o)->console;
}

bool pageGetProperty(NPObject* o, NPIdentifier name, NPVariant* result)
{
    PageObject* page = static_cast<PageObject*>(o);
    if (nameOf(name) != "console" || !page->console)
        return false;
    // The returned console is retained, and the receiver gives that reference back through
    // releaseVariantValue.
    OBJECT_TO_NPVARIANT(retainObject(page->console), *result);
    return true;
}

// The zeros leave out invalidate, setProperty, removeProperty, enumerate and construct.
// setProperty through the browser table therefore returns false for page objects.
NPClass pageClass = {NP_CLASS_STRUCT_VERSION, &pageAllocate, &pageDeallocate, 0, &pageHasMethod, &pageInvoke,
                     &pageInvokeDefault, &pageHasProperty, &pageGetProperty, 0, 0, 0, 0};

// The browser of one test.
struct Browser
{
    // funcs is the table given to the plug-in, and plugin is the table the plug-in fills with its
    // entry points.
    NPNetscapeFuncs funcs;
    NPPluginFuncs plugin;
    PageObject* window = 0;
    PageObject* console = 0;
    std::vector<std::string> evaluated;
    std::string lastException;
    std::mutex queueMutex;
    // Filled by asyncCall from any thread, and emptied only by drain on the test's thread.
    std::deque<std::pair<NPN_AsyncCallFunc, void*> > queue;

    // Takes one call at a time under the lock and runs it unlocked. A call that queues further
    // calls therefore does not deadlock, and those calls run in the same drain.
    void drain()
    {
        for (;;)
        {
            std::pair<NPN_AsyncCallFunc, void*> call;
            {
                std::lock_guard<std::mutex> lock(queueMutex);
                if (queue.empty())
                    return;
                call = queue.front();
                queue.pop_front();
            }
            call.first(call.second);
        }
    }

    // console.log arguments so far, taken.
    std::vector<std::string> takeConsole()
    {
        // Each console call must be log with one string argument; other shapes are reported as
        // test failures. The calls are cleared, so the next take returns only newer lines.
        std::vector<std::string> lines;
        for (const PageObject::Call& c : console->calls)
        {
            EXPECT_EQ(c.name, "log");
            EXPECT_EQ(c.args.size(), 1u);
            if (!c.args.empty())
            {
                EXPECT_EQ(c.args[0].type, NPVariantType_String);
                lines.push_back(c.args[0].text);
            }
        }
        console->calls.clear();
        return lines;
    }
};

// The browser of the running test, set in SetUp and cleared in TearDown. The table's functions
// take no Browser pointer, so they reach the test's state through this.
Browser* current = 0;

// Answers only the window object, retained so that the plug-in owns one reference. Every other
// variable is a generic error.
NPError getValue(NPP, NPNVariable variable, void* value)
{
    if (variable == NPNVWindowNPObject)
    {
        *static_cast<NPObject**>(value) = retainObject(current->window);
        return NPERR_NO_ERROR;
    }
    return NPERR_GENERIC_ERROR;
}

NPError setValue(NPP, NPPVariable, void*)
{
    return NPERR_NO_ERROR;
}

// These wrappers return false when the object's class lacks the function, instead of calling
// through a null pointer.
bool invoke(NPP, NPObject* o, NPIdentifier name, const NPVariant* args, uint32_t count, NPVariant* result)
{
    return o->_class->invoke && o->_class->invoke(o, name, args, count, result);
}

bool invokeDefault(NPP, NPObject* o, const NPVariant* args, uint32_t count, NPVariant* result)
{
    return o->_class->invokeDefault && o->_class->invokeDefault(o, args, count, result);
}

bool getProperty(NPP, NPObject* o, NPIdentifier name, NPVariant* result)
{
    return o->_class->getProperty && o->_class->getProperty(o, name, result);
}

bool setProperty(NPP, NPObject* o, NPIdentifier name, const NPVariant* value)
{
    return o->_class->setProperty && o->_class->setProperty(o, name, value);
}

bool hasProperty(NPP, NPObject* o, NPIdentifier name)
{
    return o->_class->hasProperty && o->_class->hasProperty(o, name);
}

bool hasMethod(NPP, NPObject* o, NPIdentifier name)
{
    return o->_class->hasMethod && o->_class->hasMethod(o, name);
}

// Records the script without running it and returns void, so tests can compare exact script texts.
bool evaluate(NPP, NPObject*, NPString* script, NPVariant* result)
{
    current->evaluated.push_back(std::string(script->UTF8Characters, script->UTF8Length));
    VOID_TO_NPVARIANT(*result);
    return true;
}

// Only the last message is kept; call clears it first, so it belongs to the latest call.
void setException(NPObject*, const NPUTF8* message)
{
    current->lastException = message;
}

bool identifierIsString(NPIdentifier id)
{
    return static_cast<Identifier*>(id)->isString;
}

// The copy comes from memAlloc, so the plug-in can free it with memfree. A number identifier gives
// an empty string.
NPUTF8* utf8FromIdentifier(NPIdentifier id)
{
    const std::string& name = static_cast<Identifier*>(id)->name;
    NPUTF8* copy = static_cast<NPUTF8*>(memAlloc(static_cast<uint32_t>(name.size() + 1)));
    std::memcpy(copy, name.c_str(), name.size() + 1);
    return copy;
}

int32_t intFromIdentifier(NPIdentifier id)
{
    return static_cast<Identifier*>(id)->number;
}

// May be called from any thread. The call runs only when the test drains the queue.
void asyncCall(NPP, NPN_AsyncCallFunc func, void* data)
{
    std::lock_guard<std::mutex> lock(current->queueMutex);
    current->queue.emplace_back(func, data);
}

// ---------------------------------------------------------------------------------------------
// The library

struct Library
{
    // handle stays null when dlopen fails, and every symbol then stays null too.
    void* handle = 0;
    NP_InitializeFunc initialize = 0;
    NP_ShutdownFunc shutdown = 0;
    NP_GetMIMEDescriptionFunc mimeDescription = 0;
    NP_GetValueFunc getValue = 0;
    NP_GetEntryPointsFunc entryPoints = 0;

    Library()
    {
        const std::string path = std::string(LUMORA_BINARY_DIR) + "/lib/libnplumora.so";
        // RTLD_NOW resolves all symbols during the load, and RTLD_LOCAL keeps the library's
        // symbols out of the global namespace.
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return;
        initialize = reinterpret_cast<NP_InitializeFunc>(dlsym(handle, "NP_Initialize"));
        shutdown = reinterpret_cast<NP_ShutdownFunc>(dlsym(handle, "NP_Shutdown"));
        mimeDescription = reinterpret_cast<NP_GetMIMEDescriptionFunc>(dlsym(handle, "NP_GetMIMEDescription"));
        getValue = reinterpret_cast<NP_GetValueFunc>(dlsym(handle, "NP_GetValue"));
        entryPoints = reinterpret_cast<NP_GetEntryPointsFunc>(dlsym(handle, "NP_GetEntryPoints"));
    }
};

// Loaded on first use and never closed, so every test and fixture shares one loaded library.
Library& library()
{
    // Loaded once and kept, as a browser keeps a plug-in library while pages use it.
    static Library lib;
    return lib;
}

// Zeroed first, so every entry not set here is null. The size and version let the plug-in judge
// the table, and LibraryIdentityAndTables derives its faulty tables from this one.
NPNetscapeFuncs browserTable()
{
    NPNetscapeFuncs f;
    std::memset(&f, 0, sizeof(f));
    f.size = sizeof(f);
    // The major version sits in the high byte and the minor in the low byte.
    f.version = (NP_VERSION_MAJOR << 8) | NP_VERSION_MINOR;
    f.memalloc = &memAlloc;
    f.memfree = &memFree;
    f.getvalue = &getValue;
    f.setvalue = &setValue;
    f.getstringidentifier = &getStringIdentifier;
    f.getintidentifier = &getIntIdentifier;
    f.identifierisstring = &identifierIsString;
    f.utf8fromidentifier = &utf8FromIdentifier;
    f.intfromidentifier = &intFromIdentifier;
    f.createobject = &createObject;
    f.retainobject = &retainObject;
    f.releaseobject = &releaseObject;
    f.invoke = &invoke;
    f.invokeDefault = &invokeDefault;
    f.evaluate = &evaluate;
    f.getproperty = &getProperty;
    f.setproperty = &setProperty;
    f.hasproperty = &hasProperty;
    f.hasmethod = &hasMethod;
    f.releasevariantvalue = &releaseVariantValue;
    f.setexception = &setException;
    f.pluginthreadasynccall = &asyncCall;
    return f;
}

// ---------------------------------------------------------------------------------------------
// Fixture: the library initialised with this test's browser, one page window with a console.

class NpapiTest : public ::testing::Test
{
protected:
    // current is set before initialisation, so any table function the library calls reaches this
    // browser. The window takes its own reference to the console, which its deallocation releases.
    void SetUp() override
    {
        ASSERT_TRUE(library().handle) << dlerror();
        current = &browser;
        browser.funcs = browserTable();
        std::memset(&browser.plugin, 0, sizeof(browser.plugin));
        browser.plugin.size = sizeof(browser.plugin);
        ASSERT_EQ(library().initialize(&browser.funcs, &browser.plugin), NPERR_NO_ERROR);
        browser.window = static_cast<PageObject*>(createObject(&npp, &pageClass));
        browser.console = static_cast<PageObject*>(createObject(&npp, &pageClass));
        browser.window->console = retainObject(browser.console);
    }

    // Destroys the instance if it still exists, then drains, so no queued call outlives the
    // browser. The object references that record took for window and console calls are released
    // before the page objects themselves, and the library is shut down last.
    void TearDown() override
    {
        if (created)
            destroy();
        browser.drain();
        for (PageObject* page : {browser.window, browser.console})
            for (PageObject::Call& c : page->calls)
                for (Value& v : c.args)
                    releaseObject(v.object);
        releaseObject(browser.console);
        releaseObject(browser.window);
        library().shutdown();
        current = 0;
    }

    // The c_str pointers stay valid because params outlives the call; const_cast is needed only
    // because NPP_New takes char pointers. The result is kept so that TearDown knows whether to
    // destroy.
    NPError create(std::vector<std::pair<std::string, std::string> > params = {})
    {
        std::vector<char*> names;
        std::vector<char*> values;
        for (auto& p : params)
        {
            names.push_back(const_cast<char*>(p.first.c_str()));
            values.push_back(const_cast<char*>(p.second.c_str()));
        }
        // An array, because newp takes a writable char pointer.
        char type[] = "application/x-lumora";
        const NPError result = browser.plugin.newp(type, &npp, NP_EMBED, static_cast<int16_t>(names.size()),
                                                   names.data(), values.data(), 0);
        created = result == NPERR_NO_ERROR;
        return result;
    }

    void destroy()
    {
        NPSavedData* saved = 0;
        EXPECT_EQ(browser.plugin.destroy(&npp, &saved), NPERR_NO_ERROR);
        created = false;
    }

    // Gives the plug-in object the host window (320 x 240) as the browser does; npWindow stays the
    // browser's description of it.
    NPError giveWindow(const HostWindow& window)
    {
        // Depth 24, with no visual or colormap. windowInfo and npWindow are fixture members, so
        // the pointers stay valid after setwindow returns, and npWindow can be given again after a
        // detach.
        windowInfo = NPSetWindowCallbackStruct{NP_SETWINDOW, window.display(), 0, 0, 24};
        std::memset(&npWindow, 0, sizeof(npWindow));
        npWindow.window = reinterpret_cast<void*>(window.window());
        npWindow.width = 320;
        npWindow.height = 240;
        npWindow.ws_info = &windowInfo;
        npWindow.type = NPWindowTypeWindow;
        return browser.plugin.setwindow(&npp, &npWindow);
    }

    // The caller owns the returned reference and must release it.
    NPObject* scriptable()
    {
        NPObject* object = 0;
        EXPECT_EQ(browser.plugin.getvalue(&npp, NPPVpluginScriptableNPObject, &object), NPERR_NO_ERROR);
        return object;
    }

    // Calls a method of a plug-in object as the page would; false when it raised an error.
    bool call(NPObject* object, const std::string& method, std::vector<NPVariant> args, Value* result = 0)
    {
        // The result is copied before the variant is released, so a returned text survives the
        // release.
        NPVariant out;
        VOID_TO_NPVARIANT(out);
        browser.lastException.clear();
        const bool ok = object->_class->invoke(object, getStringIdentifier(method.c_str()), args.data(),
                                               static_cast<uint32_t>(args.size()), &out);
        if (result)
            *result = copyValue(out);
        releaseVariantValue(&out);
        return ok;
    }

    // Points at s without copying it, so s must outlive the call; these variants are never
    // released.
    static NPVariant text(const char* s)
    {
        NPVariant v;
        STRINGZ_TO_NPVARIANT(s, v);
        return v;
    }
    static NPVariant number(int32_t i)
    {
        NPVariant v;
        INT32_TO_NPVARIANT(i, v);
        return v;
    }
    // Takes no reference; the caller keeps ownership of o.
    static NPVariant object(NPObject* o)
    {
        NPVariant v;
        OBJECT_TO_NPVARIANT(o, v);
        return v;
    }

    Browser browser;
    NPP_t npp = {0, 0};
    bool created = false;
    NPSetWindowCallbackStruct windowInfo = {};
    NPWindow npWindow = {};
};

// ---------------------------------------------------------------------------------------------
// Entry points

TEST(NpapiEntryPoints, LibraryIdentityAndTables)
{
    // NP_GetValue is asked with no instance: name and description come back, while NeedsXEmbed is
    // refused with INVALID_PARAM.
    Library& lib = library();
    ASSERT_TRUE(lib.handle) << dlerror();
    ASSERT_TRUE(lib.initialize && lib.shutdown && lib.mimeDescription && lib.getValue && lib.entryPoints);
    EXPECT_STREQ(lib.mimeDescription(), "application/x-lumora::Lumora viewer;");
    const char* text = 0;
    EXPECT_EQ(lib.getValue(0, NPPVpluginNameString, &text), NPERR_NO_ERROR);
    EXPECT_STREQ(text, "Lumora");
    EXPECT_EQ(lib.getValue(0, NPPVpluginDescriptionString, &text), NPERR_NO_ERROR);
    EXPECT_STREQ(text, "Lumora viewer");
    EXPECT_EQ(lib.getValue(0, NPPVpluginNeedsXEmbed, &text), NPERR_INVALID_PARAM);

    NPPluginFuncs points;
    std::memset(&points, 0, sizeof(points));
    points.size = sizeof(points);
    ASSERT_EQ(lib.entryPoints(&points), NPERR_NO_ERROR);
    EXPECT_TRUE(points.newp && points.destroy && points.setwindow && points.event && points.getvalue);

    NPNetscapeFuncs good = browserTable();
    NPNetscapeFuncs tooOld = browserTable();
    // The size ends just before pluginthreadasynccall, so the table lacks async calls, and
    // initialisation is refused.
    tooOld.size = offsetof(NPNetscapeFuncs, pluginthreadasynccall);
    NPNetscapeFuncs nextMajor = browserTable();
    // One major version up, with minor 0.
    nextMajor.version = (NP_VERSION_MAJOR + 1) << 8;
    const struct
    {
        const char* name;
        NPNetscapeFuncs* table;
        bool withPluginTable;
        NPError expected;
    } cases[] = {
        {"no browser table", 0, true, NPERR_INVALID_FUNCTABLE_ERROR},
        {"no plug-in table", &good, false, NPERR_INVALID_FUNCTABLE_ERROR},
        {"table without async calls", &tooOld, true, NPERR_INVALID_FUNCTABLE_ERROR},
        {"newer major version", &nextMajor, true, NPERR_INCOMPATIBLE_VERSION_ERROR},
        {"good table", &good, true, NPERR_NO_ERROR},
    };
    for (const auto& c : cases)
    {
        NPPluginFuncs plugin;
        std::memset(&plugin, 0, sizeof(plugin));
        plugin.size = sizeof(plugin);
        EXPECT_EQ(lib.initialize(c.table, c.withPluginTable ? &plugin : 0), c.expected) << c.name;
        // Only an initialisation that succeeded is followed by a shutdown, so the calls stay
        // paired.
        if (c.expected == NPERR_NO_ERROR)
        {
            EXPECT_TRUE(plugin.newp && plugin.destroy) << c.name;
            EXPECT_EQ(lib.shutdown(), NPERR_NO_ERROR);
        }
    }

    // A browser whose table is shorter gets only the members that fit.
    NPPluginFuncs shortTable;
    std::memset(&shortTable, 0, sizeof(shortTable));
    // The size stops just before getvalue. The plug-in fills the entries that fit, such as event,
    // and leaves getvalue zero.
    shortTable.size = offsetof(NPPluginFuncs, getvalue);
    ASSERT_EQ(lib.initialize(&good, &shortTable), NPERR_NO_ERROR);
    EXPECT_TRUE(shortTable.event);
    EXPECT_FALSE(shortTable.getvalue);
    lib.shutdown();
}

// ---------------------------------------------------------------------------------------------
// Scripting through the object bridge

TEST_F(NpapiTest, OnloadFunctionReceivesTheScriptingObjectFromTheQueue)
{
    // The onload parameter names a page function. It is called only when the queue is drained, and
    // its one argument must be the same object that getvalue returns.
    ASSERT_EQ(create({{"onload", "pluginLoaded"}}), NPERR_NO_ERROR);
    EXPECT_TRUE(browser.window->calls.empty()) << "not during creation";
    browser.drain();
    ASSERT_EQ(browser.window->calls.size(), 1u);
    const PageObject::Call& loaded = browser.window->calls[0];
    EXPECT_EQ(loaded.name, "pluginLoaded");
    ASSERT_EQ(loaded.args.size(), 1u);
    NPObject* api = scriptable();
    EXPECT_EQ(loaded.args[0].object, api) << "one page object per scripting object";
    releaseObject(api);
}

TEST_F(NpapiTest, MethodsPropertiesAndErrors)
{
    ASSERT_EQ(create(), NPERR_NO_ERROR);
    NPObject* api = scriptable();
    ASSERT_TRUE(api);
    // A second request gives the same object with one more reference, which is released at once.
    NPObject* again = scriptable();
    EXPECT_EQ(again, api);
    releaseObject(again);

    Value result;
    // A non-ASCII UTF-8 text comes back byte for byte.
    EXPECT_TRUE(call(api, "echo", {text("héllo")}, &result));
    EXPECT_EQ(result.type, NPVariantType_String);
    EXPECT_EQ(result.text, "héllo");

    // Too many arguments fail the call, and the message arrives through setexception.
    EXPECT_FALSE(call(api, "loadfile", {text("a"), text("b")}));
    EXPECT_EQ(browser.lastException, "Too many arguments, expected 1.");
    EXPECT_TRUE(call(api, "home", {number(1), number(2), number(3)})) << "extras ignored";
    EXPECT_FALSE(api->_class->hasMethod(api, getStringIdentifier("noSuchMethod")));
    EXPECT_TRUE(api->_class->hasMethod(api, getStringIdentifier("addEventListener")));

    NPVariant value;
    ASSERT_TRUE(api->_class->getProperty(api, getStringIdentifier("version"), &value));
    EXPECT_EQ(copyValue(value).text, "1.0.0.0");
    releaseVariantValue(&value);
    NPVariant five = number(5);
    // Writing the read-only version reports success but leaves its value unchanged, as the later
    // read shows. testString stores the number 5 as the text "5".
    EXPECT_TRUE(api->_class->setProperty(api, getStringIdentifier("version"), &five));
    EXPECT_TRUE(api->_class->setProperty(api, getStringIdentifier("testString"), &five));
    ASSERT_TRUE(api->_class->getProperty(api, getStringIdentifier("testString"), &value));
    EXPECT_EQ(copyValue(value).text, "5");
    releaseVariantValue(&value);
    ASSERT_TRUE(api->_class->getProperty(api, getStringIdentifier("version"), &value));
    EXPECT_EQ(copyValue(value).text, "1.0.0.0");
    releaseVariantValue(&value);

    // After the instance is gone the page's reference fails cleanly.
    destroy();
    // The page still holds a reference to the object after the instance is gone. A call through it
    // fails and sets an exception message.
    EXPECT_FALSE(call(api, "echo", {text("late")}));
    EXPECT_FALSE(browser.lastException.empty());
    releaseObject(api);
}

TEST_F(NpapiTest, EventsReachPageHandlersOnlyFromTheQueue)
{
    ASSERT_EQ(create(), NPERR_NO_ERROR);
    NPObject* api = scriptable();
    NPObject* listener = createObject(&npp, &pageClass);
    NPObject* property = createObject(&npp, &pageClass);
    // The listener is added for "echo" with capture false; onfired is set as a property handler.
    ASSERT_TRUE(call(api, "addEventListener", {text("echo"), object(listener), NPVariant{NPVariantType_Bool, {false}}}));
    NPVariant handler = object(property);
    ASSERT_TRUE(api->_class->setProperty(api, getStringIdentifier("onfired"), &handler));

    ASSERT_TRUE(call(api, "echo", {text("first")}));
    ASSERT_TRUE(call(api, "echo", {text("second")}));
    // testEvent with 9 fires onfired with three arguments: 9, a bool and 1, as checked below.
    ASSERT_TRUE(call(api, "testEvent", {number(9)}));
    EXPECT_TRUE(static_cast<PageObject*>(listener)->calls.empty()) << "never during the call";
    browser.drain();

    const std::vector<PageObject::Call>& echoes = static_cast<PageObject*>(listener)->calls;
    ASSERT_EQ(echoes.size(), 2u);
    EXPECT_EQ(echoes[0].args[0].text, "first");
    ASSERT_EQ(echoes[0].args[1].type, NPVariantType_Int32);
    // The second echo event's counter is the first one plus one.
    EXPECT_EQ(echoes[1].args[1].number, echoes[0].args[1].number + 1) << "the echo counter counts on";
    const std::vector<PageObject::Call>& fired = static_cast<PageObject*>(property)->calls;
    ASSERT_EQ(fired.size(), 1u);
    ASSERT_EQ(fired[0].args.size(), 3u);
    EXPECT_EQ(fired[0].args[0].number, 9);
    EXPECT_EQ(fired[0].args[1].type, NPVariantType_Bool);
    EXPECT_EQ(fired[0].args[2].number, 1);

    ASSERT_TRUE(call(api, "removeEventListener", {text("echo"), object(listener)}));
    ASSERT_TRUE(call(api, "echo", {text("third")}));
    browser.drain();
    // echoes refers to the listener's own records, so this sees that "third" was never delivered
    // after the removal.
    EXPECT_EQ(echoes.size(), 2u);

    releaseObject(api);
    destroy();
    releaseObject(listener);
    releaseObject(property);
}

// ---------------------------------------------------------------------------------------------
// A window: logs, a pick evaluated on the left release, detach

TEST_F(NpapiTest, WindowLogsPickAndDetach)
{
    // Called before this test opens any X connection of its own.
    initX11Threads();
    // The X server resets itself whenever its last client leaves: one connection stays open.
    static std::unique_ptr<Display, int (*)(Display*)> keepServerUp(XOpenDisplay(0), &XCloseDisplay);
    HostWindow window(320, 240, "lumora-npapi-test");
    if (!window.valid())
        GTEST_SKIP() << "no X display (run the tests under xvfb-run)";

    // A box named "wall[123]" is written as a model. The pick checked below must evaluate getAttr
    // with the text between the brackets.
    const std::string dir = scratchDirectory("plugin_npapi");
    osg::ref_ptr<osg::Geode> wall = new osg::Geode;
    wall->setName("wall[123]");
    wall->addDrawable(new osg::ShapeDrawable(new osg::Box(osg::Vec3(), 8.0f)));
    const std::string model = dir + "/wall.osgt";
    ASSERT_TRUE(osgDB::writeNodeFile(*wall, model));

    ASSERT_EQ(create(), NPERR_NO_ERROR);
    NPObject* api = scriptable();
    ASSERT_EQ(giveWindow(window), NPERR_NO_ERROR);
    ASSERT_TRUE(call(api, "loadfile", {text(model.c_str())}));
    ASSERT_TRUE(call(api, "querymodelid", {NPVariant{NPVariantType_Bool, {true}}}));

    std::vector<std::string> lines;
    // Drains the queue and moves any console lines into lines.
    auto collect = [&] {
        browser.drain();
        for (const std::string& l : browser.takeConsole())
            lines.push_back(l);
    };
    // Polls up to 4000 times, 5 ms apart, roughly 20 s, before giving up.
    auto sawLine = [&](const std::string& line) {
        for (int i = 0; i < 4000; ++i)
        {
            collect();
            for (const std::string& l : lines)
                if (l == line)
                    return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    };
    // Logged once the view uses the 320 x 240 window; the line ends with a newline.
    EXPECT_TRUE(sawLine("window size 320 240\n"));

    // Built by hand, because this release comes through NPP_HandleEvent as a browser would send
    // it, at the centre of the window.
    XEvent release;
    std::memset(&release, 0, sizeof(release));
    release.type = ButtonRelease;
    release.xbutton.window = window.window();
    release.xbutton.x = 160;
    release.xbutton.y = 120;

    // The press reaches the view through the X server; the release comes from the browser. A
    // release before the pick evaluates nothing, so exactly one evaluation follows the pick.
    window.sendButton(1, true, 160, 120);
    // Repeats the browser's release until something is evaluated, for at most about 20 s. Each
    // release returns 0, reporting the event as not consumed.
    for (int i = 0; i < 4000 && browser.evaluated.empty(); ++i)
    {
        release.xbutton.button = Button1;
        EXPECT_EQ(browser.plugin.event(&npp, &release), 0);
        if (browser.evaluated.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    window.sendButton(1, false, 160, 120);
    EXPECT_EQ(browser.evaluated, std::vector<std::string>{"getAttr('123')"});
    // A right-button release, and a left release after the press has ended, add no further
    // evaluation.
    release.xbutton.button = Button3;
    browser.plugin.event(&npp, &release);
    release.xbutton.button = Button1;
    browser.plugin.event(&npp, &release);
    EXPECT_EQ(browser.evaluated.size(), 1u) << "evaluated once";

    // A null window detaches the view, and the plug-in logs "onWindowDetached".
    ASSERT_EQ(browser.plugin.setwindow(&npp, 0), NPERR_NO_ERROR);
    EXPECT_TRUE(sawLine("onWindowDetached"));
    // A window given again after the detach stays empty: no second attach.
    ASSERT_EQ(browser.plugin.setwindow(&npp, &npWindow), NPERR_NO_ERROR);
    // Gives a second attach time to log a size line if it happened; the count must stay 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    collect();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("window size 320 240\n")), 1);

    // After destruction, draining the queue delivers no further console lines.
    destroy();
    lines.clear();
    collect();
    EXPECT_TRUE(lines.empty()) << "nothing reaches the page after the instance is destroyed";
    releaseObject(api);
}

// A plug-in object is destroyed while its engine's pager waits on a cell from a server that
// stalled after its headers: the destruction ends the download instead of waiting for the server.
// The stall bound is an hour, so nothing else can end it.
TEST_F(NpapiTest, DestroyDoesNotWaitForAStalledServer)
{
    initX11Threads();
    // Keeps its own connection open to the X server, like the other window test.
    static std::unique_ptr<Display, int (*)(Display*)> keepServerUp(XOpenDisplay(0), &XCloseDisplay);
    HostWindow window(320, 240, "lumora-npapi-test");
    if (!window.valid())
        GTEST_SKIP() << "no X display (run the tests under xvfb-run)";

    const std::string dir = scratchDirectory("plugin_npapi_stall");
    std::string error;
    // Model files are served as they are, while every cell file stalls after its headers. Those
    // cells are listed so the test can see which one the pager asks for.
    ASSERT_TRUE(writeSmallBuilding(dir, error)) << error;
    HostileHttpServer server;
    ASSERT_TRUE(server.started());
    std::vector<std::string> cells;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
    {
        const std::string path = "/" + entry.path().filename().string();
        if (entry.path().extension() == ".tbm")
            server.serve(path, readWholeFile(entry.path().string()));
        else if (entry.path().extension() == ".osgb")
        {
            server.stallAfterHeaders(path);
            cells.push_back(path);
        }
    }
    // The current timeouts are saved and restored at the end. The stall bound is raised to 3600 s,
    // so only the destruction can end the download.
    const bim::ServerTimeouts previous = bim::serverTimeouts();
    bim::ServerTimeouts hour;
    hour.stallSeconds = 3600;
    bim::setServerTimeouts(hour);

    // The highlight lookup goes to a loopback address no test serves: it is refused at once.
    ASSERT_EQ(create({{"modelconfighost", "127.0.0.61"}}), NPERR_NO_ERROR);
    NPObject* api = scriptable();
    ASSERT_EQ(giveWindow(window), NPERR_NO_ERROR);
    const std::string model = server.address() + "/building.tbm";
    ASSERT_TRUE(call(api, "loadfile", {text(model.c_str())}));

    // The render thread's frames send the pager for a cell.
    std::string asked;
    // Drains the queue while it waits, at most about 20 s, for the server to see a request for any
    // cell.
    for (int i = 0; i < 4000 && asked.empty(); ++i)
    {
        browser.drain();
        for (const std::string& cell : cells)
            if (server.requests(cell) > 0)
                asked = cell;
        if (asked.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(asked.empty()) << "no cell was asked for";

    // The destruction is timed and printed as a figure. The check itself is that the server saw
    // the stalled download abandoned.
    const auto start = std::chrono::steady_clock::now();
    destroy();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::cout << "[ figure ] plug-in object destroyed in " << took.count() << " s with a stalled cell read under way"
              << std::endl;
    EXPECT_TRUE(server.waitForAbandoned(asked, 1)) << "the download of " << asked << " went on";
    releaseObject(api);
    bim::setServerTimeouts(previous);
}

} // namespace
