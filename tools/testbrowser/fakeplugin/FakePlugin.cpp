// A small plug-in library for testing the test browser on its own: it speaks the plug-in
// interface like a real plug-in (entry points, instances, a window painted from a thread of its
// own, a scriptable object, events delivered through NPN_PluginThreadAsyncCall) and offers a few
// methods that break the interface's rules on purpose, so that tests can see the browser catch
// them. Its traces go to standard output, prefixed with "fake:".

#include <npapi/npapi.h>

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
// The browser's function table, copied by NP_Initialize; entries past the size the browser reports
// stay zero.
NPNetscapeFuncs g_browser;
bool g_initialized = false;

// Each entry is type:extensions:description ended by ';', the second type with an empty extension
// list; NP_GetMIMEDescription returns this text and descriptionOf parses it.
const char* const kMimeDescription =
    "application/x-lumora-fake:fake:Fake plug-in for browser tests;"
    "application/x-lumora-fake-second::Second fake type;";

// Each trace is flushed at once so a reader of stdout through a pipe sees it when it happens, not
// when the buffer fills.
void trace(const std::string& text)
{
    std::printf("fake: %s\n", text.c_str());
    std::fflush(stdout);
}

// ---- Variants ----

NPVariant copyVariant(const NPVariant& value)
{
    // Gives the copy data of its own: a string is duplicated into browser memory with a closing
    // NUL, so releasevariantvalue can free it apart from the original, and an object gains a
    // reference; other types are plain values and the struct copy suffices.
    NPVariant copy = value;
    if (value.type == NPVariantType_String)
    {
        const uint32_t length = value.value.stringValue.UTF8Length;
        char* text = static_cast<char*>(g_browser.memalloc(length + 1));
        if (length)
            std::memcpy(text, value.value.stringValue.UTF8Characters, length);
        text[length] = '\0';
        STRINGN_TO_NPVARIANT(text, length, copy);
    }
    else if (value.type == NPVariantType_Object)
        g_browser.retainobject(value.value.objectValue);
    return copy;
}

void stringResult(const std::string& text, NPVariant* result)
{
    // The text goes into memalloc memory because the browser frees a returned string with
    // releasevariantvalue; the extra byte holds a NUL.
    char* copy = static_cast<char*>(g_browser.memalloc(static_cast<uint32_t>(text.size() + 1)));
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    STRINGN_TO_NPVARIANT(copy, text.size(), *result);
}

std::string variantText(const NPVariant& value)
{
    // Text form of a value as the methods use it: a double 2.5 gives "2.5", 1e20 gives "1e+20", an
    // object "[object]".
    switch (value.type)
    {
    case NPVariantType_String:
        return std::string(value.value.stringValue.UTF8Characters, value.value.stringValue.UTF8Length);
    case NPVariantType_Int32:
        return std::to_string(value.value.intValue);
    case NPVariantType_Double:
    {
        char text[64];
        std::snprintf(text, sizeof(text), "%g", value.value.doubleValue);
        return text;
    }
    case NPVariantType_Bool:
        return value.value.boolValue ? "true" : "false";
    case NPVariantType_Null:
        return "null";
    case NPVariantType_Object:
        return "[object]";
    default:
        return "undefined";
    }
}

const char* typeName(const NPVariant& value)
{
    // Names the variant type for typeOf; "?" covers a type value outside the enumeration.
    switch (value.type)
    {
    case NPVariantType_Void: return "void";
    case NPVariantType_Null: return "null";
    case NPVariantType_Bool: return "bool";
    case NPVariantType_Int32: return "int32";
    case NPVariantType_Double: return "double";
    case NPVariantType_String: return "string";
    case NPVariantType_Object: return "object";
    }
    return "?";
}

std::string identifierName(NPIdentifier id)
{
    // An integer identifier gives its decimal number, e.g. 3 gives "3", so indexes compare as
    // text; a string name is copied and the browser's buffer freed with memfree, a null name
    // becoming "".
    if (!g_browser.identifierisstring(id))
        return std::to_string(g_browser.intfromidentifier(id));
    NPUTF8* name = g_browser.utf8fromidentifier(id);
    std::string text = name ? name : "";
    g_browser.memfree(name);
    return text;
}

// ---- Instances ----

struct Instance;

// An event on its way from a worker thread to the page, created by fireFromWorker and deleted by
// deliver or, if never delivered, by NP_Shutdown.
struct Event
{
    NPP npp;
    std::string name;
    std::vector<NPVariant> args; // owned (copied on the browser thread)
};

std::mutex g_pendingMutex;
// deliver removes an event under g_pendingMutex before using it, so NP_Shutdown frees only events
// deliver never reached.
std::set<Event*> g_pending; // events queued and not yet delivered (freed at shutdown if dropped)
// Threads started by nppDestroy that outlive their instance; NP_Shutdown joins them.
std::vector<std::thread> g_lateThreads;

// Per-instance state kept in npp->pdata from nppNew to nppDestroy; the painter and worker threads
// touch painting, colour and the ticket fields, the browser thread the rest.
struct Instance
{
    NPP npp = nullptr;
    std::string mimeType;
    std::map<std::string, std::string> params;
    NPObject* scriptable = nullptr;

    // The X window id from the last nppSetWindow, 0 after the window is cleared.
    unsigned long window = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    bool hasWsInfo = false;
    unsigned int depth = 0;
    // Counts every nppSetWindow call, clearing ones included; windowInfo reports it.
    int setWindowCalls = 0;

    std::thread painter;
    // painting is read by the painter each frame and colour while it fills, so stopPainting and
    // setColor can change them from the browser thread.
    std::atomic<bool> painting{false};
    std::atomic<uint32_t> colour{0xC9DAF5};

    // Comma-separated log of the X events nppHandleEvent received, read by the events method.
    std::string events;
    // Script evaluated on the next left button release; setPendingScript sets it.
    std::string pendingScript;
    // Listener objects per event name, each holding a reference that nppDestroy releases.
    std::map<std::string, std::vector<NPObject*>> listeners;
    // Threads started by invoke; nppDestroy joins them before deleting the instance, whose pointer
    // they hold.
    std::vector<std::thread> workers;
    // Workers queue their events in the order they were made.
    std::mutex ticketMutex;
    std::condition_variable ticketTurn;
    // nextTicket is handed out on the browser thread and serving advanced by workers: three fire
    // calls take tickets 0, 1 and 2, and the worker holding 1 waits until serving reaches 1, so
    // events are queued in call order whatever order the threads start in.
    uint64_t nextTicket = 0;
    uint64_t serving = 0;
    // The order in which appendOrder calls ran, e.g. "0,1,2".
    std::string asyncOrder;
    // Number of echo calls so far; each echo event carries the count from before its call.
    int echoCount = 0;
    std::string testString;
};

void paint(Instance* instance, unsigned long window)
{
    // Opens an X connection of this thread's own rather than using the browser's, and gives up
    // without painting when none opens.
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return;
    GC gc = XCreateGC(display, window, 0, nullptr);
    // Fills the whole window every 5 ms in the current colour, asking its size each frame so a
    // resize is followed; a frame whose attributes cannot be read is skipped, and XSync pushes
    // each frame to the server.
    while (instance->painting)
    {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, window, &attributes))
        {
            XSetForeground(display, gc, instance->colour);
            XFillRectangle(display, window, gc, 0, 0, static_cast<unsigned int>(attributes.width),
                           static_cast<unsigned int>(attributes.height));
        }
        XSync(display, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    XFreeGC(display, gc);
    XCloseDisplay(display);
}

void stopPainting(Instance* instance)
{
    // Must run before painter is given a new thread, since assigning to a joinable std::thread
    // terminates the program; the join also waits until paint has closed its display.
    instance->painting = false;
    if (instance->painter.joinable())
        instance->painter.join();
}

NPObject* windowObject(NPP npp)
{
    // The window object comes back with a reference that each caller here releases with
    // releaseobject; null means the browser gave none.
    NPObject* window = nullptr;
    if (g_browser.getvalue(npp, NPNVWindowNPObject, &window) != NPERR_NO_ERROR)
        return nullptr;
    return window;
}

// Runs on the browser thread: hands an event to the page's listeners and to window.on<name>.
void deliver(void* data)
{
    Event* event = static_cast<Event*>(data);
    {
        std::lock_guard<std::mutex> lock(g_pendingMutex);
        // Removal comes first so NP_Shutdown cannot free the event while it is in use here.
        g_pending.erase(event);
    }
    // pdata is null once nppDestroy has run; then no script is called and only the event's
    // arguments are released.
    Instance* instance = static_cast<Instance*>(event->npp->pdata);
    if (instance)
    {
        NPVariant result;
        // Listeners run in the order addEventListener stored them, each result released only when
        // the call succeeded; operator[] adds an empty list for a name nobody listens to.
        for (NPObject* listener : instance->listeners[event->name])
        {
            if (g_browser.invokeDefault(event->npp, listener, event->args.data(),
                                        static_cast<uint32_t>(event->args.size()), &result))
                g_browser.releasevariantvalue(&result);
        }
        NPObject* window = windowObject(event->npp);
        if (window)
        {
            // The handler name is "on" plus the event name, so "echo" looks up window.onecho; it
            // is called only when hasmethod says the page defines it.
            NPIdentifier handler = g_browser.getstringidentifier(("on" + event->name).c_str());
            if (g_browser.hasmethod(event->npp, window, handler) &&
                g_browser.invoke(event->npp, window, handler, event->args.data(),
                                 static_cast<uint32_t>(event->args.size()), &result))
                g_browser.releasevariantvalue(&result);
            g_browser.releaseobject(window);
        }
    }
    // The arguments were copied by copyVariant, so they are released here whether or not anyone
    // received them.
    for (NPVariant& arg : event->args)
        g_browser.releasevariantvalue(&arg);
    delete event;
}

// Queues an event from a thread of the plug-in's own, as a real plug-in's worker would.
void fireFromWorker(Instance* instance, const std::string& name, std::vector<NPVariant> args)
{
    // The arguments must already be copies made on the browser thread; the event joins g_pending
    // before its thread exists, so shutdown frees it even if it is never delivered.
    Event* event = new Event{instance->npp, name, std::move(args)};
    {
        std::lock_guard<std::mutex> lock(g_pendingMutex);
        g_pending.insert(event);
    }
    NPP npp = instance->npp;
    // The ticket is taken here, on the calling thread, which ties the delivery order to the order
    // of calls.
    const uint64_t ticket = instance->nextTicket++;
    instance->workers.emplace_back([instance, npp, event, ticket] {
        std::unique_lock<std::mutex> lock(instance->ticketMutex);
        instance->ticketTurn.wait(lock, [&] { return instance->serving == ticket; });
        // The lock is held while the call is queued, so the next ticket cannot queue before this
        // one.
        g_browser.pluginthreadasynccall(npp, deliver, event);
        ++instance->serving;
        instance->ticketTurn.notify_all();
    });
}

void consoleLog(NPP npp, const std::string& text)
{
    // Calls window.console.log(text) when the page has a console object; arg points straight at
    // text's characters, so it is not released, while the console value is.
    NPObject* window = windowObject(npp);
    if (!window)
        return;
    NPVariant console;
    if (g_browser.getproperty(npp, window, g_browser.getstringidentifier("console"), &console))
    {
        if (NPVARIANT_IS_OBJECT(console))
        {
            NPVariant arg;
            STRINGN_TO_NPVARIANT(text.data(), text.size(), arg);
            NPVariant result;
            if (g_browser.invoke(npp, NPVARIANT_TO_OBJECT(console), g_browser.getstringidentifier("log"),
                                 &arg, 1, &result))
                g_browser.releasevariantvalue(&result);
        }
        g_browser.releasevariantvalue(&console);
    }
    g_browser.releaseobject(window);
}

// A console line carried from a log worker to deliverLog, which deletes it.
struct LogLine
{
    NPP npp;
    std::string text;
};

void deliverLog(void* data)
{
    LogLine* line = static_cast<LogLine*>(data);
    consoleLog(line->npp, line->text);
    delete line;
}

// ---- The scriptable object ----

struct FakeObject
{
    // head must stay the first member: the browser sees &head, and the casts here turn that
    // pointer back into the FakeObject. instance becomes null when the object is invalidated or
    // its instance destroyed; child marks objects from createChild.
    NPObject head;
    Instance* instance;
    bool child;
};

NPObject* allocateObject(NPP npp, NPClass*)
{
    FakeObject* object = new FakeObject();
    // npp may be null, which gives an object with no instance whose invoke throws and whose main
    // properties fail.
    object->instance = npp ? static_cast<Instance*>(npp->pdata) : nullptr;
    object->child = false;
    return &object->head;
}

void deallocateObject(NPObject* object)
{
    delete reinterpret_cast<FakeObject*>(object);
}

void invalidateObject(NPObject* object)
{
    // Clearing instance makes later calls through a surviving reference fail instead of reaching
    // an Instance that may be deleted.
    reinterpret_cast<FakeObject*>(object)->instance = nullptr;
}

// The names hasMethod accepts and enumerate lists; invoke handles each of them by name.
const char* const kMethods[] = {"echo", "add", "typeOf", "stringLength", "callMe", "getWindowProperty",
                                "evaluate", "fail", "log", "addEventListener", "fire",
                                "setPendingScript", "events", "windowInfo", "setColor",
                                "offThreadInvoke", "createChild", "postMany", "asyncOrder",
                                "scheduleTimer", "identity", "elementAttribute", "objectOp",
                                "browserValue"};
const char* const kProperties[] = {"testString", "version", "echoCount"};

bool hasMethod(NPObject* object, NPIdentifier name)
{
    // Objects from createChild have no methods.
    if (reinterpret_cast<FakeObject*>(object)->child)
        return false;
    const std::string key = identifierName(name);
    for (const char* method : kMethods)
        if (key == method)
            return true;
    return false;
}

bool hasProperty(NPObject* object, NPIdentifier name)
{
    const std::string key = identifierName(name);
    // A child has the single property value.
    if (reinterpret_cast<FakeObject*>(object)->child)
        return key == "value";
    for (const char* property : kProperties)
        if (key == property)
            return true;
    return false;
}

bool getProperty(NPObject* object, NPIdentifier name, NPVariant* result)
{
    FakeObject* fake = reinterpret_cast<FakeObject*>(object);
    const std::string key = identifierName(name);
    if (fake->child)
    {
        // A child reads value as 42; for any other name result is still 42 but false tells the
        // browser there is no such property.
        INT32_TO_NPVARIANT(42, *result);
        return key == "value";
    }
    // Once the instance is gone, every property read fails.
    if (!fake->instance)
        return false;
    if (key == "testString")
        stringResult(fake->instance->testString, result);
    else if (key == "version")
        stringResult("1.0.0.0", result);
    else if (key == "echoCount")
        INT32_TO_NPVARIANT(fake->instance->echoCount, *result);
    else
        return false;
    return true;
}

bool setProperty(NPObject* object, NPIdentifier name, const NPVariant* value)
{
    FakeObject* fake = reinterpret_cast<FakeObject*>(object);
    if (fake->child || !fake->instance)
        return false;
    const std::string key = identifierName(name);
    // testString stores the text form, so assigning 5 stores "5" and true stores "true".
    if (key == "testString")
        fake->instance->testString = variantText(*value);
    else if (key == "version")
        ; // read only: accepted and ignored
    else
        return false;
    return true;
}

// The child class fills only allocation, invalidation and the has and get entries; the null
// entries give children no invoke, writing, removal, enumeration or construction.
NPClass g_childClass = {NP_CLASS_STRUCT_VERSION, allocateObject, deallocateObject, invalidateObject,
                        hasMethod, nullptr, nullptr, hasProperty, getProperty, nullptr, nullptr,
                        nullptr, nullptr};

void runTimer(NPP npp, uint32_t timerID)
{
    // Calls window.ontimer(timerID) on each expiry; with no window object nothing is called.
    NPObject* window = windowObject(npp);
    if (!window)
        return;
    NPVariant arg;
    INT32_TO_NPVARIANT(static_cast<int32_t>(timerID), arg);
    NPVariant result;
    if (g_browser.invoke(npp, window, g_browser.getstringidentifier("ontimer"), &arg, 1, &result))
        g_browser.releasevariantvalue(&result);
    g_browser.releaseobject(window);
}

// One numbered call queued by postMany; appendOrder deletes it.
struct OrderedCall
{
    Instance* instance;
    int index;
};

void appendOrder(void* data)
{
    OrderedCall* call = static_cast<OrderedCall*>(data);
    // Commas go only between entries, so three calls in order build "0,1,2".
    if (!call->instance->asyncOrder.empty())
        call->instance->asyncOrder += ",";
    call->instance->asyncOrder += std::to_string(call->index);
    delete call;
}

bool invoke(NPObject* object, NPIdentifier name, const NPVariant* args, uint32_t argCount,
            NPVariant* result)
{
    FakeObject* fake = reinterpret_cast<FakeObject*>(object);
    Instance* instance = fake->instance;
    // A script may call through an object whose instance is gone; the exception carries a message
    // back to the page.
    if (!instance)
    {
        g_browser.setexception(object, "fake: the instance is gone");
        return false;
    }
    const NPP npp = instance->npp;
    const std::string method = identifierName(name);
    // result starts as void, so a method that returns true without setting it gives undefined to
    // the page.
    VOID_TO_NPVARIANT(*result);

    if (method == "echo")
    {
        // Returns a copy of the first argument, void if none, and fires an "echo" event with a
        // second copy and the count before this call: the first echo sends 0 and leaves echoCount
        // at 1.
        const NPVariant message = argCount > 0 ? args[0] : NPVariant{NPVariantType_Void, {false}};
        *result = copyVariant(message);
        NPVariant counter;
        INT32_TO_NPVARIANT(instance->echoCount++, counter);
        fireFromWorker(instance, "echo", {copyVariant(message), counter});
        return true;
    }
    if (method == "add")
    {
        // Two int32 arguments give an int32 sum; otherwise every argument is summed as a double,
        // non-numbers counting 0, so add(1, 2.5, "x") gives 3.5 and add() gives 0.
        if (argCount == 2 && NPVARIANT_IS_INT32(args[0]) && NPVARIANT_IS_INT32(args[1]))
        {
            INT32_TO_NPVARIANT(args[0].value.intValue + args[1].value.intValue, *result);
            return true;
        }
        double sum = 0;
        for (uint32_t i = 0; i < argCount; ++i)
            sum += NPVARIANT_IS_INT32(args[i]) ? args[i].value.intValue
                   : NPVARIANT_IS_DOUBLE(args[i]) ? args[i].value.doubleValue : 0.0;
        DOUBLE_TO_NPVARIANT(sum, *result);
        return true;
    }
    if (method == "typeOf")
    {
        // With no argument the answer is "none".
        stringResult(argCount ? typeName(args[0]) : "none", result);
        return true;
    }
    if (method == "stringLength")
    {
        // The length is in UTF-8 bytes, so "é" counts 2; a missing or non-string argument fails
        // the call.
        if (argCount < 1 || !NPVARIANT_IS_STRING(args[0]))
            return false;
        INT32_TO_NPVARIANT(static_cast<int32_t>(args[0].value.stringValue.UTF8Length), *result);
        return true;
    }
    if (method == "callMe")
    {
        if (argCount < 1 || !NPVARIANT_IS_OBJECT(args[0]))
            return false;
        // Calls the function given first with the remaining arguments and returns its result and
        // success directly.
        return g_browser.invokeDefault(npp, NPVARIANT_TO_OBJECT(args[0]), args + 1, argCount - 1, result);
    }
    if (method == "getWindowProperty" || method == "evaluate")
    {
        if (argCount < 1 || !NPVARIANT_IS_STRING(args[0]))
            return false;
        NPObject* window = windowObject(npp);
        if (!window)
            return false;
        bool ok = false;
        // evaluate runs the first argument as script in the window, getWindowProperty reads the
        // window property of that name; both release the window before returning the browser's
        // answer.
        if (method == "evaluate")
        {
            NPString script = args[0].value.stringValue;
            ok = g_browser.evaluate(npp, window, &script, result);
        }
        else
            ok = g_browser.getproperty(npp, window,
                                       g_browser.getstringidentifier(variantText(args[0]).c_str()), result);
        g_browser.releaseobject(window);
        return ok;
    }
    if (method == "fail")
    {
        // Sets an exception with the first argument's text, or "fake failure", and returns false.
        g_browser.setexception(object, argCount ? variantText(args[0]).c_str() : "fake failure");
        return false;
    }
    if (method == "log")
    {
        // The console call is queued from a worker thread, so it runs on the browser thread after
        // invoke has returned.
        LogLine* line = new LogLine{npp, argCount ? variantText(args[0]) : std::string()};
        instance->workers.emplace_back([npp, line] { g_browser.pluginthreadasynccall(npp, deliverLog, line); });
        return true;
    }
    if (method == "addEventListener")
    {
        if (argCount < 2 || !NPVARIANT_IS_STRING(args[0]) || !NPVARIANT_IS_OBJECT(args[1]))
            return false;
        // The listener gains a reference; adding the same function twice makes it run twice.
        instance->listeners[variantText(args[0])].push_back(g_browser.retainobject(NPVARIANT_TO_OBJECT(args[1])));
        return true;
    }
    if (method == "fire")
    {
        // fire(name, ...args) needs a name; the other arguments are copied now, on the browser
        // thread, and the event arrives later through a worker.
        if (argCount < 1)
            return false;
        std::vector<NPVariant> eventArgs;
        for (uint32_t i = 1; i < argCount; ++i)
            eventArgs.push_back(copyVariant(args[i]));
        fireFromWorker(instance, variantText(args[0]), std::move(eventArgs));
        return true;
    }
    if (method == "setPendingScript")
    {
        // An empty or missing argument clears the pending script.
        instance->pendingScript = argCount ? variantText(args[0]) : std::string();
        return true;
    }
    if (method == "events")
    {
        stringResult(instance->events, result);
        return true;
    }
    if (method == "windowInfo")
    {
        // Example: "window=set width=300 height=200 wsinfo=1 depth=24 calls=1".
        char text[256];
        std::snprintf(text, sizeof(text), "window=%s width=%u height=%u wsinfo=%d depth=%u calls=%d",
                      instance->window ? "set" : "none", instance->width, instance->height,
                      instance->hasWsInfo ? 1 : 0, instance->depth, instance->setWindowCalls);
        stringResult(text, result);
        return true;
    }
    if (method == "setColor")
    {
        if (argCount < 3)
            return false;
        // The low byte of each of the first three arguments, red first, builds 0xRRGGBB:
        // setColor(255, 128, 0) gives 0xFF8000, a non-integer counts as 0, and the painter uses it
        // on its next frame.
        uint32_t colour = 0;
        for (int i = 0; i < 3; ++i)
        {
            const int value = NPVARIANT_IS_INT32(args[i]) ? args[i].value.intValue : 0;
            colour = (colour << 8) | static_cast<uint32_t>(value & 0xFF);
        }
        instance->colour = colour;
        return true;
    }
    if (method == "offThreadInvoke")
    {
        // Wrong on purpose: scripting the page from a thread of the plug-in.
        NPObject* window = windowObject(npp);
        bool called = true;
        // The thread is joined before returning, so its captured references to called and window
        // stay valid for its whole run; called reports whether the browser carried out the call.
        std::thread([&] {
            NPVariant ignored;
            called = g_browser.invoke(npp, window, g_browser.getstringidentifier("toString"), nullptr, 0, &ignored);
            if (called)
                g_browser.releasevariantvalue(&ignored);
        }).join();
        g_browser.releaseobject(window);
        BOOLEAN_TO_NPVARIANT(called, *result);
        return true;
    }
    if (method == "createChild")
    {
        // createobject returns the child with one reference, which passes to the page with the
        // result.
        NPObject* child = g_browser.createobject(npp, &g_childClass);
        // child is set after creation because allocateObject starts it false.
        reinterpret_cast<FakeObject*>(child)->child = true;
        OBJECT_TO_NPVARIANT(child, *result);
        return true;
    }
    if (method == "postMany")
    {
        // postMany(n) queues n calls from one worker thread in order 0 to n - 1, and asyncOrder
        // then shows the order the browser ran them; a missing, non-integer or non-positive n
        // queues none.
        const int count = argCount && NPVARIANT_IS_INT32(args[0]) ? args[0].value.intValue : 0;
        instance->workers.emplace_back([npp, instance, count] {
            for (int i = 0; i < count; ++i)
                g_browser.pluginthreadasynccall(npp, appendOrder, new OrderedCall{instance, i});
        });
        return true;
    }
    if (method == "asyncOrder")
    {
        stringResult(instance->asyncOrder, result);
        return true;
    }
    if (method == "scheduleTimer")
    {
        // Schedules a single-shot timer (FALSE means no repeat) running runTimer after the given
        // milliseconds, and returns the browser's timer id.
        const uint32_t interval = argCount && NPVARIANT_IS_INT32(args[0]) ? static_cast<uint32_t>(args[0].value.intValue) : 0;
        INT32_TO_NPVARIANT(static_cast<int32_t>(g_browser.scheduletimer(npp, interval, FALSE, runTimer)), *result);
        return true;
    }
    if (method == "identity")
    {
        // Returns its argument as the plug-in received it (objects come back as themselves).
        *result = argCount ? copyVariant(args[0]) : NPVariant{NPVariantType_Void, {false}};
        return true;
    }
    if (method == "objectOp")
    {
        // objectOp(op, object, name, value): the browser's operations on a page object.
        if (argCount < 2 || !NPVARIANT_IS_OBJECT(args[1]))
            return false;
        const std::string op = variantText(args[0]);
        NPObject* target = NPVARIANT_TO_OBJECT(args[1]);
        // The name comes from the third argument: an int32 gives an integer identifier, anything
        // else the identifier of its text, and without one id stays null.
        NPIdentifier id = nullptr;
        if (argCount > 2)
            id = NPVARIANT_IS_INT32(args[2]) ? g_browser.getintidentifier(args[2].value.intValue)
                                             : g_browser.getstringidentifier(variantText(args[2]).c_str());
        // has, hasMethod, set and remove answer with a bool; get and construct return the
        // browser's result and success as they are; set needs a fourth argument as the value, and
        // construct passes every argument after the object.
        if (op == "has")
            BOOLEAN_TO_NPVARIANT(g_browser.hasproperty(npp, target, id), *result);
        else if (op == "hasMethod")
            BOOLEAN_TO_NPVARIANT(g_browser.hasmethod(npp, target, id), *result);
        else if (op == "get")
            return g_browser.getproperty(npp, target, id, result);
        else if (op == "set")
            BOOLEAN_TO_NPVARIANT(argCount > 3 && g_browser.setproperty(npp, target, id, &args[3]), *result);
        else if (op == "remove")
            BOOLEAN_TO_NPVARIANT(g_browser.removeproperty(npp, target, id), *result);
        else if (op == "construct")
            return g_browser.construct(npp, target, args + 2, argCount - 2, result);
        else if (op == "keys")
        {
            // keys joins the enumerated names with commas, marking integer identifiers with "#",
            // e.g. "0#,name"; the browser's array is freed with memfree.
            NPIdentifier* names = nullptr;
            uint32_t count = 0;
            if (!g_browser.enumerate(npp, target, &names, &count))
                return false;
            std::string text;
            for (uint32_t i = 0; i < count; ++i)
                text += (i ? "," : "") + identifierName(names[i]) +
                        (g_browser.identifierisstring(names[i]) ? "" : "#");
            g_browser.memfree(names);
            stringResult(text, result);
        }
        else if (op == "sum")
        {
            // Reads a page array through its length and integer identifiers.
            NPVariant length;
            // The length must be an int32; each index below it is read, unreadable items are
            // skipped and non-numbers count 0, so [1, 2.5, "x"] sums to 3.5.
            if (!g_browser.getproperty(npp, target, g_browser.getstringidentifier("length"), &length) ||
                !NPVARIANT_IS_INT32(length))
                return false;
            double sum = 0;
            for (int32_t i = 0; i < length.value.intValue; ++i)
            {
                NPVariant item;
                if (g_browser.getproperty(npp, target, g_browser.getintidentifier(i), &item))
                {
                    sum += NPVARIANT_IS_INT32(item) ? item.value.intValue
                           : NPVARIANT_IS_DOUBLE(item) ? item.value.doubleValue : 0.0;
                    g_browser.releasevariantvalue(&item);
                }
            }
            DOUBLE_TO_NPVARIANT(sum, *result);
        }
        else
            return false;
        return true;
    }
    if (method == "browserValue")
    {
        // browserValue(name): what NPN_GetValue and NPN_UserAgent answer.
        const std::string name = argCount ? variantText(args[0]) : std::string();
        // userAgent returns a copy of the browser's string.
        if (name == "userAgent")
        {
            stringResult(g_browser.uagent(npp), result);
            return true;
        }
        if (name == "origin")
        {
            // The origin is copied into the result and the browser's string freed with memfree; a
            // failed query or null origin fails the call.
            char* origin = nullptr;
            if (g_browser.getvalue(npp, NPNVdocumentOrigin, &origin) != NPERR_NO_ERROR || !origin)
                return false;
            stringResult(origin, result);
            g_browser.memfree(origin);
            return true;
        }
        if (name == "xDisplay")
        {
            Display* display = nullptr;
            // xDisplay reports only whether a display came back, not the display itself.
            BOOLEAN_TO_NPVARIANT(g_browser.getvalue(npp, NPNVxDisplay, &display) == NPERR_NO_ERROR && display, *result);
            return true;
        }
        if (name == "netscapeWindow")
        {
            Window window = 0;
            // netscapeWindow is true only when the browser returns the same nonzero window that
            // nppSetWindow last stored.
            BOOLEAN_TO_NPVARIANT(g_browser.getvalue(npp, NPNVnetscapeWindow, &window) == NPERR_NO_ERROR &&
                                     window == instance->window && window != 0,
                                 *result);
            return true;
        }
        if (name == "toolkit")
        {
            int toolkit = 0;
            INT32_TO_NPVARIANT(g_browser.getvalue(npp, NPNVToolkit, &toolkit), *result);
            return true;
        }
        // The remaining names map to boolean queries, javascript by default; any other name fails
        // the call.
        NPNVariable variable = NPNVjavascriptEnabledBool;
        if (name == "xEmbed")
            variable = NPNVSupportsXEmbedBool;
        else if (name == "windowless")
            variable = NPNVSupportsWindowless;
        else if (name == "privateMode")
            variable = NPNVprivateModeBool;
        else if (name != "javascript")
            return false;
        NPBool value = FALSE;
        if (g_browser.getvalue(npp, variable, &value) != NPERR_NO_ERROR)
            return false;
        BOOLEAN_TO_NPVARIANT(value != 0, *result);
        return true;
    }
    if (method == "elementAttribute")
    {
        NPObject* element = nullptr;
        // Reads the named property of the plug-in's own element, e.g. elementAttribute("id"), and
        // releases the element afterwards.
        if (argCount < 1 || g_browser.getvalue(npp, NPNVPluginElementNPObject, &element) != NPERR_NO_ERROR)
            return false;
        const bool ok = g_browser.getproperty(npp, element, g_browser.getstringidentifier(variantText(args[0]).c_str()), result);
        g_browser.releaseobject(element);
        return ok;
    }
    // Unknown method names fail.
    return false;
}

bool enumerate(NPObject* object, NPIdentifier** names, uint32_t* count)
{
    // Children enumerate nothing.
    if (reinterpret_cast<FakeObject*>(object)->child)
        return false;
    // The list holds every method name and then every property name, in memalloc memory because
    // the browser frees it.
    const uint32_t total = sizeof(kMethods) / sizeof(kMethods[0]) + sizeof(kProperties) / sizeof(kProperties[0]);
    NPIdentifier* list = static_cast<NPIdentifier*>(g_browser.memalloc(sizeof(NPIdentifier) * total));
    uint32_t n = 0;
    for (const char* method : kMethods)
        list[n++] = g_browser.getstringidentifier(method);
    for (const char* property : kProperties)
        list[n++] = g_browser.getstringidentifier(property);
    *names = list;
    *count = n;
    return true;
}

// The class of each instance's object: no default call, removal or construction, so the page can
// only call its methods and read or write its properties.
NPClass g_scriptableClass = {NP_CLASS_STRUCT_VERSION, allocateObject, deallocateObject,
                             invalidateObject, hasMethod, invoke, nullptr, hasProperty,
                             getProperty, setProperty, nullptr, enumerate, nullptr};

// ---- NPP functions ----

std::string descriptionOf(const std::string& mimeType)
{
    // Finds mimeType followed by ':' at the start or right after ';', so one type cannot match the
    // tail of another, then returns what lies between the second ':' and the next ';'. Example:
    // "application/x-lumora-fake-second" gives "Second fake type", skipping its empty extension
    // field "::". An empty or unlisted type gives "Unknown Description".
    const std::string description = kMimeDescription;
    const size_t at = description.find(mimeType + ":");
    if (mimeType.empty() || at == std::string::npos || (at > 0 && description[at - 1] != ';'))
        return "Unknown Description";
    const size_t second = description.find(':', at + mimeType.size() + 1);
    const size_t end = description.find(';', second);
    return description.substr(second + 1, end - second - 1);
}

void callOnload(void* data)
{
    // Runs on the browser thread after nppNew has returned, calling the window function named by
    // the onload parameter with the instance's scriptable object as its only argument.
    NPP npp = static_cast<NPP>(data);
    Instance* instance = static_cast<Instance*>(npp->pdata);
    NPObject* window = windowObject(npp);
    if (!instance || !window)
        return;
    NPObject* scriptable = nullptr;
    // The object is created here unless nppGetValue made it first; both use the same one, whose
    // reference the instance holds, so the argument is not retained.
    if (!instance->scriptable)
        instance->scriptable = g_browser.createobject(npp, &g_scriptableClass);
    scriptable = instance->scriptable;
    NPVariant arg;
    OBJECT_TO_NPVARIANT(scriptable, arg);
    NPVariant result;
    if (g_browser.invoke(npp, window, g_browser.getstringidentifier(instance->params["onload"].c_str()),
                         &arg, 1, &result))
        g_browser.releasevariantvalue(&result);
    g_browser.releaseobject(window);
}

NPError nppNew(NPMIMEType type, NPP npp, uint16_t mode, int16_t argc, char* argn[], char* argv[],
               NPSavedData*)
{
    Instance* instance = new Instance();
    instance->npp = npp;
    instance->mimeType = type ? type : "";
    // Parameters become a map, so a repeated name keeps its last value and a null name or value
    // becomes "".
    for (int16_t i = 0; i < argc; ++i)
        instance->params[argn[i] ? argn[i] : ""] = argv[i] ? argv[i] : "";
    trace("NPP_New " + instance->mimeType + " mode=" + std::to_string(mode) +
          " args=" + std::to_string(argc));
    // failnew refuses the instance before pdata is set, so the browser gets an error and no state
    // remains.
    if (instance->params.count("failnew"))
    {
        delete instance;
        return NPERR_GENERIC_ERROR;
    }
    npp->pdata = instance;
    // onload is queued rather than called so the page script runs after NPP_New has returned.
    if (instance->params.count("onload"))
        g_browser.pluginthreadasynccall(npp, callOnload, npp);
    return NPERR_NO_ERROR;
}

void lateCall(void*)
{
    // Marks in the trace that a call queued by an instance on its way out actually ran.
    trace("a call queued by a destroyed instance ran");
}

NPError nppDestroy(NPP npp, NPSavedData**)
{
    Instance* instance = static_cast<Instance*>(npp->pdata);
    if (!instance)
        return NPERR_INVALID_INSTANCE_ERROR;
    trace("NPP_Destroy");
    // The painter and the workers use the instance, so they are stopped and joined before anything
    // is freed.
    stopPainting(instance);
    for (std::thread& worker : instance->workers)
        worker.join();
    // queueondestroy queues a call during NPP_Destroy itself; lateasync queues one 50 ms later
    // from a thread kept in g_lateThreads, after the instance is gone.
    if (instance->params.count("queueondestroy"))
        g_browser.pluginthreadasynccall(npp, lateCall, nullptr);
    if (instance->params.count("lateasync"))
        g_lateThreads.emplace_back([npp] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            g_browser.pluginthreadasynccall(npp, lateCall, nullptr);
        });
    for (auto& entry : instance->listeners)
        for (NPObject* listener : entry.second)
            g_browser.releaseobject(listener);
    if (instance->scriptable)
    {
        // Clearing instance before dropping this reference means a page still holding the object
        // gets the "instance is gone" exception from calls and failures from property reads.
        reinterpret_cast<FakeObject*>(instance->scriptable)->instance = nullptr;
        g_browser.releaseobject(instance->scriptable);
    }
    // With pdata null, deliver and the other callbacks still to arrive see no instance.
    npp->pdata = nullptr;
    delete instance;
    return NPERR_NO_ERROR;
}

NPError nppSetWindow(NPP npp, NPWindow* window)
{
    Instance* instance = static_cast<Instance*>(npp->pdata);
    if (!instance)
        return NPERR_INVALID_INSTANCE_ERROR;
    ++instance->setWindowCalls;
    // A null window or window handle stops painting and clears the stored id, leaving size and
    // display info as they were.
    if (!window || !window->window)
    {
        trace(std::string("window cleared (") + (window ? "null window" : "null pointer") + ")");
        stopPainting(instance);
        instance->window = 0;
        return NPERR_NO_ERROR;
    }
    // Every call with a window restarts the painter, even for the same window, so it always paints
    // the current handle.
    stopPainting(instance);
    instance->window = reinterpret_cast<unsigned long>(window->window);
    instance->width = window->width;
    instance->height = window->height;
    const NPSetWindowCallbackStruct* info = static_cast<const NPSetWindowCallbackStruct*>(window->ws_info);
    // The display info counts only when its type is NP_SETWINDOW and it carries a display and a
    // visual; depth is read whenever info is present.
    instance->hasWsInfo = info && info->type == NP_SETWINDOW && info->display && info->visual;
    instance->depth = info ? info->depth : 0;
    trace("window size " + std::to_string(window->width) + " " + std::to_string(window->height));
    instance->painting = true;
    instance->painter = std::thread(paint, instance, instance->window);
    return NPERR_NO_ERROR;
}

int16_t nppHandleEvent(NPP npp, void* data)
{
    Instance* instance = static_cast<Instance*>(npp->pdata);
    const XEvent* event = static_cast<const XEvent*>(data);
    if (!instance || !event)
        return 0;
    std::string text;
    // Each event is appended to events: "press:1:10:20" for a button, "move:5:6" for motion,
    // "keydown:" with the keysym number for a key, and "x" with the type number otherwise.
    switch (event->type)
    {
    case ButtonPress:
    case ButtonRelease:
        text = std::string(event->type == ButtonPress ? "press" : "release") + ":" +
               std::to_string(event->xbutton.button) + ":" + std::to_string(event->xbutton.x) + ":" +
               std::to_string(event->xbutton.y);
        break;
    case MotionNotify:
        text = "move:" + std::to_string(event->xmotion.x) + ":" + std::to_string(event->xmotion.y);
        break;
    case KeyPress:
    case KeyRelease:
        text = std::string(event->type == KeyPress ? "keydown:" : "keyup:") +
               std::to_string(XLookupKeysym(const_cast<XKeyEvent*>(&event->xkey), 0));
        break;
    default:
        text = "x" + std::to_string(event->type);
    }
    if (!instance->events.empty())
        instance->events += ",";
    instance->events += text;

    // A left release runs the script a pick left behind, as the viewer does.
    if (event->type == ButtonRelease && event->xbutton.button == 1 && !instance->pendingScript.empty())
    {
        // The script is copied and cleared before it runs, so it runs once, and a script that sets
        // a new pending script keeps it for the next release.
        const std::string script = instance->pendingScript;
        instance->pendingScript.clear();
        NPObject* window = windowObject(npp);
        if (window)
        {
            NPString text{script.data(), static_cast<uint32_t>(script.size())};
            NPVariant result;
            if (g_browser.evaluate(npp, window, &text, &result))
                g_browser.releasevariantvalue(&result);
            g_browser.releaseobject(window);
        }
    }
    // 0 tells the browser the event was not handled.
    return 0;
}

NPError nppGetValue(NPP npp, NPPVariable variable, void* value)
{
    // npp is null when the call comes through NP_GetValue, so only the name, description and
    // XEmbed answers work without an instance.
    Instance* instance = npp ? static_cast<Instance*>(npp->pdata) : nullptr;
    switch (variable)
    {
    case NPPVpluginNameString:
        *static_cast<const char**>(value) = "Fake plug-in";
        return NPERR_NO_ERROR;
    case NPPVpluginDescriptionString:
    {
        // Only a pointer is returned, so the text lives in a static string rewritten on each call;
        // without an instance it describes the first MIME type.
        static std::string description;
        description = descriptionOf(instance ? instance->mimeType : "application/x-lumora-fake");
        *static_cast<const char**>(value) = description.c_str();
        return NPERR_NO_ERROR;
    }
    case NPPVpluginNeedsXEmbed:
        *static_cast<NPBool*>(value) = FALSE;
        return NPERR_NO_ERROR;
    case NPPVpluginScriptableNPObject:
        if (!instance)
            return NPERR_INVALID_INSTANCE_ERROR;
        // noscript gives the instance no scriptable object.
        if (instance->params.count("noscript"))
            return NPERR_GENERIC_ERROR;
        // The object is made once per instance and retained for the caller, so the instance keeps
        // its own reference.
        if (!instance->scriptable)
            instance->scriptable = g_browser.createobject(npp, &g_scriptableClass);
        *static_cast<NPObject**>(value) = g_browser.retainobject(instance->scriptable);
        return NPERR_NO_ERROR;
    default:
        return NPERR_GENERIC_ERROR;
    }
}

// No browser-set values are accepted.
NPError nppSetValue(NPP, NPNVariable, void*) { return NPERR_GENERIC_ERROR; }

void fillPluginFuncs(NPPluginFuncs* funcs)
{
    // Only these entries are filled; the table's other entries keep what the browser put there.
    funcs->version = (NP_VERSION_MAJOR << 8) | NP_VERSION_MINOR;
    funcs->newp = nppNew;
    funcs->destroy = nppDestroy;
    funcs->setwindow = nppSetWindow;
    funcs->event = nppHandleEvent;
    funcs->getvalue = nppGetValue;
    funcs->setvalue = nppSetValue;
}
} // namespace

extern "C" {

NP_EXPORT(const char*) NP_GetMIMEDescription(void)
{
    return kMimeDescription;
}

NP_EXPORT(NPError) NP_GetValue(void*, NPPVariable variable, void* value)
{
    // The library-level query has no instance.
    return nppGetValue(nullptr, variable, value);
}

NP_EXPORT(NPError) NP_Initialize(NPNetscapeFuncs* browserFuncs, NPPluginFuncs* pluginFuncs)
{
    if (!browserFuncs || !pluginFuncs)
        return NPERR_INVALID_FUNCTABLE_ERROR;
    // A browser with a newer major version is refused, and its table must reach at least up to
    // construct.
    if ((browserFuncs->version >> 8) > NP_VERSION_MAJOR)
        return NPERR_INCOMPATIBLE_VERSION_ERROR;
    if (browserFuncs->size < offsetof(NPNetscapeFuncs, construct))
        return NPERR_INVALID_FUNCTABLE_ERROR;
    // The table is zeroed, then copied up to the smaller of the two sizes, so a shorter browser
    // table leaves the missing entries null.
    std::memset(&g_browser, 0, sizeof(g_browser));
    std::memcpy(&g_browser, browserFuncs, std::min<size_t>(browserFuncs->size, sizeof(g_browser)));
    // The plug-in's entry points are filled here as well as by NP_GetEntryPoints.
    fillPluginFuncs(pluginFuncs);
    g_initialized = true;
    trace("NP_Initialize");
    return NPERR_NO_ERROR;
}

NP_EXPORT(NPError) NP_GetEntryPoints(NPPluginFuncs* pluginFuncs)
{
    if (!pluginFuncs)
        return NPERR_INVALID_FUNCTABLE_ERROR;
    fillPluginFuncs(pluginFuncs);
    return NPERR_NO_ERROR;
}

NP_EXPORT(NPError) NP_Shutdown(void)
{
    // Late threads are joined first so their queued calls are made before the events are freed.
    for (std::thread& thread : g_lateThreads)
        thread.join();
    g_lateThreads.clear();
    // Events the browser dropped (their instance went away) are freed here.
    std::lock_guard<std::mutex> lock(g_pendingMutex);
    // Events still listed never reached deliver; their argument copies are released and the events
    // freed under the lock.
    for (Event* event : g_pending)
    {
        for (NPVariant& arg : event->args)
            g_browser.releasevariantvalue(&arg);
        delete event;
    }
    g_pending.clear();
    g_initialized = false;
    trace("NP_Shutdown");
    return NPERR_NO_ERROR;
}
}
