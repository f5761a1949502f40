/*
 * Builds the script API a test page runs against: console, timers, a global `window` and a
 * `browser` object whose functions embed, attach, drive and inspect plug-in instances.
 * installPageApi must run first, since every host function reaches the Browser through g_browser
 * and expects the timers table it creates in the global stash. Each entry point hands its body's
 * result to finish(), which returns the results, rethrows a script error, or throws the bridge's
 * pending error, also when the page has asked to exit. Timers keep their callbacks in the stash,
 * keyed by the main loop's timer id, until they fire or are cleared.
 */
#include "PageApi.h"

#include "Browser.h"
#include "PluginInstance.h"
#include "ScriptBridge.h"
#include "WindowPixels.h"

#include <duktape.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

// Host functions follow one pattern: a thin Duktape entry point calls a C++ body that returns the
// number of results, or one of the codes below, and only the entry point throws (after the body's
// C++ objects are gone).
namespace
{
const int kThrowPending = -1; // throw ScriptBridge::pendingError as an Error
const int kRethrow = -3;      // rethrow the value at the top of the stack

const char* const kTimers = "timers"; // stash: timer id -> [function, args...]

// Set once by installPageApi; every helper below dereferences it, so none may run before that
// call.
Browser* g_browser = nullptr;
// Starts at -1 before anything is embedded; embed and use are what set it.
int g_current = -1; // index of the instance the input functions act on

ScriptBridge& bridge()
{
    return g_browser->script();
}

// kRethrow throws the value the body left on top. A non-negative count is returned unless the page
// has requested an exit; then the count is dropped and 'the page exits' is thrown so page code
// unwinds. kThrowPending, and any other negative value, throws pendingError as set by fail() or
// the body.
duk_ret_t finish(duk_context* ctx, int results)
{
    if (results == kRethrow)
        return duk_throw(ctx);
    if (results >= 0 && !g_browser->exitRequested())
        return results;
    if (results >= 0)
        bridge().pendingError = "the page exits";
    return ScriptBridge::throwPendingError(ctx);
}

// Returns kThrowPending so bodies can write `return fail(...)`; the throw itself happens later in
// the entry point, after the body's locals are destroyed.
int fail(const std::string& message)
{
    bridge().pendingError = message;
    return kThrowPending;
}

// Pushes a new array holding the texts in order; lstring keeps embedded NUL bytes, and an empty
// vector gives an empty array.
void pushStrings(duk_context* ctx, const std::vector<std::string>& texts)
{
    duk_push_array(ctx);
    for (size_t i = 0; i < texts.size(); ++i)
    {
        duk_push_lstring(ctx, texts[i].data(), texts[i].size());
        duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(i));
    }
}

// Undefined, strings and objects give the fallback; NaN counts as a number and passes through.
double numberArg(duk_context* ctx, int index, double fallback)
{
    return duk_is_number(ctx, index) ? duk_get_number(ctx, index) : fallback;
}

// Reads a plain option object's property without running page code (getters are not expected).
bool optionFlag(duk_context* ctx, int index, const char* name, bool fallback)
{
    // An element (elementIndex >= 0) is never read as options, so detach(el), where the element
    // sits in the options slot, uses the defaults.
    if (!duk_is_object(ctx, index) || bridge().elementIndex(index) >= 0)
        return fallback;
    bool value = fallback;
    // duk_get_prop_string pushes a value even when the property is missing, so the pop below is
    // needed on both paths; a present value is converted by JavaScript truthiness, so 1 gives true
    // and '' gives false.
    if (duk_get_prop_string(ctx, index, name))
        value = duk_to_boolean(ctx, -1) != 0;
    duk_pop(ctx);
    return value;
}

double optionNumber(duk_context* ctx, int index, const char* name, double fallback)
{
    if (!duk_is_object(ctx, index) || bridge().elementIndex(index) >= 0)
        return fallback;
    double value = fallback;
    // A present property that is not a number, such as '300', is ignored in favour of the
    // fallback.
    if (duk_get_prop_string(ctx, index, name) && duk_is_number(ctx, -1))
        value = duk_get_number(ctx, -1);
    duk_pop(ctx);
    return value;
}

// The instance a function acts on: an element given as the last argument, else the current one.
PluginInstance* target(duk_context* ctx)
{
    // Only the last argument is checked, so browser.click(10, 20, el) acts on el while
    // browser.click(10, 20) acts on the current instance.
    const duk_idx_t top = duk_get_top(ctx);
    if (top > 0)
    {
        const int index = bridge().elementIndex(top - 1);
        if (index >= 0)
            return g_browser->instanceAt(index);
    }
    return g_browser->instanceAt(g_current);
}

int argCountWithoutElement(duk_context* ctx)
{
    const duk_idx_t top = duk_get_top(ctx);
    // Example: (10, 20, el) has top 3 and gives 2, and (10, 20) also gives 2, so positional checks
    // can ignore a trailing element.
    return (top > 0 && bridge().elementIndex(top - 1) >= 0) ? top - 1 : top;
}

int buttonArg(duk_context* ctx, int index)
{
    // Missing or undefined means the left button, 1; a trailing element counts as missing here, so
    // click(x, y, el) uses button 1.
    if (index >= argCountWithoutElement(ctx) || duk_is_undefined(ctx, index))
        return 1;
    if (duk_is_number(ctx, index))
    {
        // duk_get_int truncates, so 2.9 gives the middle button 2; 0, 6 or negative numbers give
        // 0, which callers treat as invalid.
        const int button = duk_get_int(ctx, index);
        return (button >= 1 && button <= 5) ? button : 0;
    }
    if (duk_is_string(ctx, index))
    {
        const std::string name = duk_get_string(ctx, index);
        if (name == "left")
            return 1;
        if (name == "middle")
            return 2;
        if (name == "right")
            return 3;
    }
    // Any other string or type is rejected with 0.
    return 0;
}

std::string pageDirectory()
{
    const std::string& page = g_browser->options().pagePath;
    // Directory part of the page path: 'tests/a.js' gives 'tests', 'a.js' gives '.', and '/a.js'
    // gives '', which resolve() still turns into '/name'.
    const size_t slash = page.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : page.substr(0, slash);
}

std::string resolve(const std::string& path)
{
    // Empty and absolute paths come back unchanged; others are taken relative to the page's
    // directory, not the process's working directory.
    if (path.empty() || path[0] == '/')
        return path;
    return pageDirectory() + "/" + path;
}

void waitFor(double milliseconds)
{
    // Negative waits clamp to zero so the deadline is never in the past; 1.5 ms becomes 1500
    // microseconds, and finer fractions are truncated.
    if (milliseconds < 0)
        milliseconds = 0;
    // The deadline handed to Browser::pump is absolute on MainLoop's clock, counted from now.
    g_browser->pump(MainLoop::Clock::now() +
                    std::chrono::microseconds(static_cast<long long>(milliseconds * 1000.0)));
}

// ---------------------------------------------------------------------------------------------
// console
// ---------------------------------------------------------------------------------------------

int consoleWrite(duk_context* ctx, FILE* stream)
{
    // Arguments are converted with the bridge's safeString and joined by single spaces, so
    // log('a', 1) records 'a 1'. The line is kept in consoleLines for browser.consoleLines, then
    // printed and flushed so it appears in order with other output. Returning 0 makes the call
    // yield undefined.
    std::string line;
    const duk_idx_t count = duk_get_top(ctx);
    for (duk_idx_t i = 0; i < count; ++i)
    {
        if (i)
            line += ' ';
        line += bridge().safeString(i);
    }
    g_browser->consoleLines.push_back(line);
    std::fprintf(stream, "%s\n", line.c_str());
    std::fflush(stream);
    return 0;
}

duk_ret_t consoleLog(duk_context* ctx) { return finish(ctx, consoleWrite(ctx, stdout)); }
duk_ret_t consoleError(duk_context* ctx) { return finish(ctx, consoleWrite(ctx, stderr)); }

// ---------------------------------------------------------------------------------------------
// timers
// ---------------------------------------------------------------------------------------------

void fireTimer(uint32_t id, bool repeat)
{
    // Called from the main loop's timer callback. A missing entry means clearTimeout already
    // removed it, so the function only pops stash, table and the pushed undefined.
    duk_context* ctx = bridge().context();
    duk_push_global_stash(ctx);
    duk_get_prop_string(ctx, -1, kTimers);
    if (!duk_get_prop_index(ctx, -1, id))
    {
        duk_pop_3(ctx);
        return;
    }
    // A one-shot timer's entry is deleted before its function runs, so the table drops it even if
    // the call throws; interval entries stay until cleared.
    if (!repeat)
        duk_del_prop_index(ctx, -2, id);
    // [stash timers entry] -> [function args...]
    const duk_size_t length = duk_get_length(ctx, -1);
    // Each pass reaches back past the i values already pushed to the entry and copies its element
    // i; with entry [f, 'x'] the stack ends as [stash timers entry f 'x'].
    for (duk_size_t i = 0; i < length; ++i)
        duk_get_prop_index(ctx, -1 - static_cast<duk_idx_t>(i), static_cast<duk_uarridx_t>(i));
    // Three removals at the same index drop entry, timers and stash in turn, leaving [function
    // args...] on top.
    duk_remove(ctx, -1 - static_cast<duk_idx_t>(length));
    duk_remove(ctx, -1 - static_cast<duk_idx_t>(length));
    duk_remove(ctx, -1 - static_cast<duk_idx_t>(length));
    // An empty entry leaves nothing to call.
    if (length == 0)
        return;
    // length - 1 arguments follow the function; the result is popped when callProtected returns
    // true.
    if (bridge().callProtected(static_cast<int>(length) - 1, "timer"))
        duk_pop(ctx);
}

int addTimer(duk_context* ctx, bool repeat)
{
    if (!duk_is_callable(ctx, 0))
        return fail("setTimeout needs a function");
    // Delay in milliseconds, truncated: 2.7 gives 2, while negatives, NaN and a missing delay give
    // 0.
    const double delay = numberArg(ctx, 1, 0);
    const uint32_t interval = delay > 0 ? static_cast<uint32_t>(delay) : 0;
    // Keep the function and its extra arguments in the stash until the timer fires.
    const duk_idx_t count = duk_get_top(ctx);
    duk_push_array(ctx);
    duk_dup(ctx, 0);
    duk_put_prop_index(ctx, -2, 0);
    for (duk_idx_t i = 2; i < count; ++i)
    {
        duk_dup(ctx, i);
        duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(i - 1));
    }
    // The id is only known after addTimer returns, yet the callback needs it; sharing it through a
    // pointer lets the lambda read the value stored on the next line.
    std::shared_ptr<uint32_t> id = std::make_shared<uint32_t>(0);
    *id = g_browser->loop().addTimer(nullptr, interval, repeat, [id, repeat] { fireTimer(*id, repeat); });
    // dup(-3) reaches the entry array beneath stash and timers; pop_3 then removes timers, stash
    // and the array, leaving only the call's arguments.
    duk_push_global_stash(ctx);
    duk_get_prop_string(ctx, -1, kTimers);
    duk_dup(ctx, -3);
    duk_put_prop_index(ctx, -2, *id);
    duk_pop_3(ctx);
    // The loop's id is the handle the page passes to clearTimeout or clearInterval.
    duk_push_uint(ctx, *id);
    return 1;
}

int removeTimer(duk_context* ctx)
{
    // A handle that is not a number does nothing and the call returns undefined.
    if (!duk_is_number(ctx, 0))
        return 0;
    const uint32_t id = duk_get_uint(ctx, 0);
    // The id is cancelled in the loop and its stash entry deleted; since clearTimeout and
    // clearInterval both land here, either one clears either kind of timer.
    g_browser->loop().removeTimer(id);
    duk_push_global_stash(ctx);
    duk_get_prop_string(ctx, -1, kTimers);
    duk_del_prop_index(ctx, -1, id);
    duk_pop_2(ctx);
    return 0;
}

duk_ret_t setTimeoutFn(duk_context* ctx) { return finish(ctx, addTimer(ctx, false)); }
duk_ret_t setIntervalFn(duk_context* ctx) { return finish(ctx, addTimer(ctx, true)); }
duk_ret_t clearTimerFn(duk_context* ctx) { return finish(ctx, removeTimer(ctx)); }

// ---------------------------------------------------------------------------------------------
// browser: instances and windows
// ---------------------------------------------------------------------------------------------

int embed(duk_context* ctx)
{
    // Attributes keep the object's own enumerable properties in enumeration order, each name and
    // value converted with safeString; the 'type' attribute also picks the MIME type, and an empty
    // type is passed on when none is given.
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string type;
    if (duk_is_object(ctx, 0))
    {
        duk_enum(ctx, 0, DUK_ENUM_OWN_PROPERTIES_ONLY);
        while (duk_next(ctx, -1, 1))
        {
            const std::string name = bridge().safeString(-2);
            const std::string value = bridge().safeString(-1);
            // duk_next pushed key and value; both are popped before the next step, leaving the
            // enumerator on top for duk_next and for the pop after the loop.
            duk_pop_2(ctx);
            if (name == "type")
                type = value;
            attributes.emplace_back(name, value);
        }
        duk_pop(ctx);
    }
    // Options in the second argument: force (default false) goes to Browser::embed, attach
    // (default true) gives the instance a window at once, and a window size of 0 means the
    // element's width or height.
    const bool force = optionFlag(ctx, 1, "force", false);
    const bool attach = optionFlag(ctx, 1, "attach", true);
    const double windowWidth = optionNumber(ctx, 1, "windowWidth", 0);
    const double windowHeight = optionNumber(ctx, 1, "windowHeight", 0);

    std::string error;
    PluginInstance* instance = g_browser->embed(type, attributes, force, error);
    if (!instance)
        return fail(error);
    // The new instance becomes current before attaching, so it stays current even when attach
    // fails and the call throws.
    g_current = instance->index();
    if (attach && !instance->attach(static_cast<unsigned int>(windowWidth),
                                    static_cast<unsigned int>(windowHeight), error))
        return fail(error);
    // The element is returned and also stored as the global 'plugin', which therefore names the
    // most recently embedded instance.
    bridge().pushElement(instance);
    duk_dup(ctx, -1);
    duk_put_global_string(ctx, "plugin");
    return 1;
}

int use(duk_context* ctx)
{
    // Registered with one argument, so the element must be the first one.
    const int index = bridge().elementIndex(0);
    if (index < 0)
        return fail("browser.use needs an element made by browser.embed");
    g_current = index;
    return 0;
}

int attach(duk_context* ctx)
{
    PluginInstance* instance = target(ctx);
    if (!instance)
        return fail("no embedded instance");
    std::string error;
    // The options object is argument 0; when that argument is the element itself, optionNumber
    // ignores it and both sizes fall back to 0.
    if (!instance->attach(static_cast<unsigned int>(optionNumber(ctx, 0, "windowWidth", 0)),
                          static_cast<unsigned int>(optionNumber(ctx, 0, "windowHeight", 0)), error))
        return fail(error);
    return 0;
}

int detach(duk_context* ctx)
{
    PluginInstance* instance = target(ctx);
    if (!instance)
        return fail("no embedded instance");
    // nullPointer chooses how PluginInstance::detach tells the plug-in that the window is gone.
    instance->detach(optionFlag(ctx, 0, "nullPointer", false));
    return 0;
}

int destroy(duk_context* ctx)
{
    PluginInstance* instance = target(ctx);
    if (!instance)
        return fail("no embedded instance");
    g_browser->destroy(instance);
    return 0;
}

// Shared gate for the input functions: a missing or dead instance and one without a window each
// get their own message for fail(); on success error is left untouched.
PluginInstance* inputTarget(duk_context* ctx, std::string& error)
{
    PluginInstance* instance = target(ctx);
    if (!instance || !instance->alive())
        error = "no live embedded instance";
    else if (!instance->attached())
        error = "the instance has no window";
    else
        return instance;
    return nullptr;
}

int button(duk_context* ctx, bool press, bool release)
{
    std::string error;
    PluginInstance* instance = inputTarget(ctx, error);
    if (!instance)
        return fail(error);
    // Coordinates are window pixels; non-numbers become 0 through duk_get_int.
    const int x = duk_get_int(ctx, 0);
    const int y = duk_get_int(ctx, 1);
    const int which = buttonArg(ctx, 2);
    if (!which)
        return fail("a button is 'left', 'middle', 'right' or an X11 button number 1 to 5");
    // click does press, wait and release; press and release send only their half.
    if (press)
        instance->sendButton(which, true, x, y);
    if (press && release)
    {
        // A person's click: the page goes on running while the button is down.
        const int argCount = argCountWithoutElement(ctx);
        // The optional fourth argument is the hold time in ms, default 100; counting without a
        // trailing element keeps click(x, y, 'left', el) from reading the element as a delay.
        waitFor(argCount > 3 ? numberArg(ctx, 3, 100) : 100);
        // Work run during the wait may request an exit or detach the instance; the release is then
        // skipped instead of being sent to a window that is gone.
        if (g_browser->exitRequested() || !instance->attached())
            return 0;
    }
    if (release)
        instance->sendButton(which, false, x, y);
    return 0;
}

int move(duk_context* ctx)
{
    std::string error;
    PluginInstance* instance = inputTarget(ctx, error);
    if (!instance)
        return fail(error);
    instance->sendMotion(duk_get_int(ctx, 0), duk_get_int(ctx, 1));
    return 0;
}

int key(duk_context* ctx, bool press, bool release)
{
    std::string error;
    PluginInstance* instance = inputTarget(ctx, error);
    if (!instance)
        return fail(error);
    // A name that is not a string becomes '' and goes to sendKey like any other name.
    const std::string name = duk_is_string(ctx, 0) ? duk_get_string(ctx, 0) : "";
    // key sends press then release; a name that fails on press never sends the release.
    if (press && !instance->sendKey(name, true))
        return fail("unknown key name '" + name + "' (X11 key names: a, Escape, Return, Up, ...)");
    if (release && !instance->sendKey(name, false))
        return fail("unknown key name '" + name + "'");
    return 0;
}

int pixel(duk_context* ctx)
{
    PluginInstance* instance = target(ctx);
    unsigned char rgb[3] = {0, 0, 0};
    // Any failure, whether no instance, no window or WindowPixels::read returning false, gives
    // null instead of an error, so a page can poll a pixel without try and catch.
    if (!instance || !instance->attached() ||
        !WindowPixels::read(instance->windowDisplay(), instance->xid(), duk_get_int(ctx, 0),
                            duk_get_int(ctx, 1), rgb))
    {
        duk_push_null(ctx);
        return 1;
    }
    // Success gives [r, g, b], each from 0 to 255.
    duk_push_array(ctx);
    for (int i = 0; i < 3; ++i)
    {
        duk_push_int(ctx, rgb[i]);
        duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(i));
    }
    return 1;
}

int snapshot(duk_context* ctx)
{
    PluginInstance* instance = target(ctx);
    // Only a missing file name throws; a failed capture is printed to stderr and reported as
    // false.
    if (!duk_is_string(ctx, 0))
        return fail("browser.snapshot needs a file name");
    std::string error;
    const bool ok = instance && instance->attached() &&
                    WindowPixels::snapshot(instance->windowDisplay(), instance->xid(),
                                           duk_get_string(ctx, 0), error);
    if (!ok)
        std::fprintf(stderr, "lumora-browser: snapshot failed: %s\n",
                     error.empty() ? "no window" : error.c_str());
    duk_push_boolean(ctx, ok);
    return 1;
}

int windowId(duk_context* ctx)
{
    PluginInstance* instance = target(ctx);
    // The X window id as a number, 0 when there is no instance; xid() itself gives 0 when the
    // instance has no window.
    duk_push_number(ctx, instance ? static_cast<double>(instance->xid()) : 0.0);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// browser: main loop and page control
// ---------------------------------------------------------------------------------------------

int wait(duk_context* ctx)
{
    // A missing or non-number duration means 0 ms, which still calls pump with a deadline of now.
    waitFor(numberArg(ctx, 0, 0));
    return 0;
}

int waitUntil(duk_context* ctx)
{
    if (!duk_is_callable(ctx, 0))
        return fail("browser.waitUntil needs a function");
    // Timeout in ms, default 10000; a timeout of 0 still evaluates the predicate once before
    // giving up.
    const double timeout = numberArg(ctx, 1, 10000);
    const MainLoop::Clock::time_point deadline =
        MainLoop::Clock::now() + std::chrono::microseconds(static_cast<long long>(timeout * 1000.0));
    for (;;)
    {
        duk_dup(ctx, 0);
        // A throwing predicate leaves its error on top; kRethrow makes finish() throw that same
        // value to the page.
        if (duk_pcall(ctx, 0) != DUK_EXEC_SUCCESS)
            return kRethrow;
        const bool done = duk_to_boolean(ctx, -1) != 0;
        duk_pop(ctx);
        // On exit the pushed result is never seen, because finish() turns it into the exit error.
        if (done || g_browser->exitRequested())
        {
            duk_push_boolean(ctx, done);
            return 1;
        }
        if (MainLoop::Clock::now() >= deadline)
        {
            duk_push_false(ctx);
            return 1;
        }
        // Pumps in slices of at most 10 ms and never past the deadline, so the predicate is
        // rechecked about every 10 ms. Example: a timeout of 25 gives pumps of 10, 10 and 5 ms,
        // then one last check and false.
        g_browser->pump(std::min(deadline, MainLoop::Clock::now() + std::chrono::milliseconds(10)));
    }
}

int exitPage(duk_context* ctx)
{
    // A code that is not a number means 0; duk_get_int truncates 2.5 to 2.
    g_browser->requestExit(duk_is_number(ctx, 0) ? duk_get_int(ctx, 0) : 0);
    return 0; // finish() turns the exit into an error that unwinds the page
}

std::string callerLocation(duk_context* ctx)
{
    // -1 is this host function, -2 the page code that called it.
    duk_inspect_callstack_entry(ctx, -2);
    // Builds 'file:line'; without a file name it is ':line', and without a caller entry it stays
    // empty.
    std::string where;
    if (duk_is_object(ctx, -1))
    {
        int line = 0;
        // duk_get_prop_string always pushes, so each read is followed by a pop whether or not it
        // found the property.
        if (duk_get_prop_string(ctx, -1, "lineNumber"))
            line = duk_get_int(ctx, -1);
        duk_pop(ctx);
        if (duk_get_prop_string(ctx, -1, "function") && duk_is_object(ctx, -1))
        {
            if (duk_get_prop_string(ctx, -1, "fileName") && duk_is_string(ctx, -1))
                where = duk_get_string(ctx, -1);
            duk_pop(ctx);
        }
        duk_pop(ctx);
        where += ":" + std::to_string(line);
    }
    // Pops the call stack entry, or the undefined pushed in its place.
    duk_pop(ctx);
    return where;
}

// Counts and prints a failed check; true when the check failed.
bool recordCheck(duk_context* ctx, const char* kind)
{
    // A truthy first argument passes, and nothing is printed or counted.
    if (duk_to_boolean(ctx, 0))
        return false;
    const std::string message = duk_get_top(ctx) > 1 ? bridge().safeString(1) : std::string("(no message)");
    const std::string where = callerLocation(ctx);
    ++g_browser->failures;
    std::fprintf(stderr, "%s failed: %s (%s)\n", kind, message.c_str(), where.c_str());
    std::fflush(stderr);
    // Left in pendingError so assertFn can use it as the thrown message.
    bridge().pendingError = message;
    return true;
}

// Not routed through finish(), so a pass returns undefined even after an exit request; a failure
// throws an Error whose name is set to AssertionError.
duk_ret_t assertFn(duk_context* ctx)
{
    if (!recordCheck(ctx, "Assertion"))
        return 0;
    duk_push_error_object(ctx, DUK_ERR_ERROR, "%s", bridge().pendingError.c_str());
    duk_push_string(ctx, "AssertionError");
    duk_put_prop_string(ctx, -2, "name");
    return duk_throw(ctx);
}

// Returns true on a pass and false on a failure without throwing, so the page goes on after a soft
// check; the failure is still counted.
duk_ret_t expectFn(duk_context* ctx)
{
    duk_push_boolean(ctx, !recordCheck(ctx, "Expectation"));
    return 1;
}

// ---------------------------------------------------------------------------------------------
// browser: records and information
// ---------------------------------------------------------------------------------------------

int pluginInfo(duk_context* ctx)
{
    const PluginLibrary& library = g_browser->library();
    // An element as the first argument makes name and description come from that instance's
    // NPP_GetValue, otherwise from the library's global values; the other fields always describe
    // the library.
    const int elementIndex = duk_get_top(ctx) > 0 ? bridge().elementIndex(0) : -1;
    PluginInstance* instance = elementIndex >= 0 ? g_browser->instanceAt(elementIndex) : nullptr;

    duk_push_object(ctx);
    duk_push_string(ctx, library.path().c_str());
    duk_put_prop_string(ctx, -2, "path");
    duk_push_lstring(ctx, library.mimeDescription().data(), library.mimeDescription().size());
    duk_put_prop_string(ctx, -2, "mimeDescription");
    duk_push_array(ctx);
    // types lists one {type, extensions, description} object for each MIME entry.
    for (size_t i = 0; i < library.mimeTypes().size(); ++i)
    {
        const MimeEntry& entry = library.mimeTypes()[i];
        duk_push_object(ctx);
        duk_push_string(ctx, entry.type.c_str());
        duk_put_prop_string(ctx, -2, "type");
        duk_push_string(ctx, entry.extensions.c_str());
        duk_put_prop_string(ctx, -2, "extensions");
        duk_push_string(ctx, entry.description.c_str());
        duk_put_prop_string(ctx, -2, "description");
        duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(i));
    }
    duk_put_prop_string(ctx, -2, "types");
    const std::string name = instance ? instance->textValue(NPPVpluginNameString)
                                      : library.globalValue(NPPVpluginNameString);
    const std::string description = instance ? instance->textValue(NPPVpluginDescriptionString)
                                             : library.globalValue(NPPVpluginDescriptionString);
    duk_push_string(ctx, name.c_str());
    duk_put_prop_string(ctx, -2, "name");
    duk_push_string(ctx, description.c_str());
    duk_put_prop_string(ctx, -2, "description");
    return 1;
}

int consoleLinesFn(duk_context* ctx)
{
    pushStrings(ctx, g_browser->consoleLines);
    return 1;
}

int evaluationsFn(duk_context* ctx)
{
    pushStrings(ctx, g_browser->evaluations);
    return 1;
}

int violationsFn(duk_context* ctx)
{
    pushStrings(ctx, g_browser->violations());
    return 1;
}

int pageErrorsFn(duk_context* ctx)
{
    pushStrings(ctx, g_browser->pageErrors);
    return 1;
}

// Returns the errors collected so far and empties the list, so the next call sees only newer ones.
int clearPageErrorsFn(duk_context* ctx)
{
    pushStrings(ctx, g_browser->pageErrors);
    g_browser->pageErrors.clear();
    return 1;
}

int liveObjectsFn(duk_context* ctx)
{
    duk_push_uint(ctx, static_cast<duk_uint_t>(g_browser->objects().livePluginObjects(ScriptBridge::pageClass())));
    return 1;
}

int instanceCountFn(duk_context* ctx)
{
    unsigned int count = 0;
    // Destroyed instances may stay in the list; only those still alive are counted.
    for (const auto& instance : g_browser->instances())
        if (instance->alive())
            ++count;
    duk_push_uint(ctx, count);
    return 1;
}

int envFn(duk_context* ctx)
{
    // Undefined both for an unset variable and for a name that is not a string; a variable that is
    // set but empty gives ''.
    const char* value = duk_is_string(ctx, 0) ? std::getenv(duk_get_string(ctx, 0)) : nullptr;
    if (value)
        duk_push_string(ctx, value);
    else
        duk_push_undefined(ctx);
    return 1;
}

int readFileFn(duk_context* ctx)
{
    if (!duk_is_string(ctx, 0))
        return fail("browser.readFile needs a path");
    // Relative paths resolve against the page directory; a file that cannot be opened gives null
    // rather than an error, while a path that is not a string throws. The bytes are read in binary
    // mode and pushed with their length, so NUL bytes survive.
    std::ifstream file(resolve(duk_get_string(ctx, 0)), std::ios::binary);
    if (!file)
    {
        duk_push_null(ctx);
        return 1;
    }
    std::stringstream text;
    text << file.rdbuf();
    const std::string content = text.str();
    duk_push_lstring(ctx, content.data(), content.size());
    return 1;
}

int fileExistsFn(duk_context* ctx)
{
    struct stat info;
    // True for anything stat can see, directories included; false for an argument that is not a
    // string.
    duk_push_boolean(ctx, duk_is_string(ctx, 0) && stat(resolve(duk_get_string(ctx, 0)).c_str(), &info) == 0);
    return 1;
}

int includeFn(duk_context* ctx)
{
    if (!duk_is_string(ctx, 0))
        return fail("browser.include needs a file name");
    // The resolved path both opens the file and names the compiled code, so it appears in error
    // messages and in callerLocation.
    const std::string path = resolve(duk_get_string(ctx, 0));
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return fail("cannot read " + path);
    std::stringstream text;
    text << file.rdbuf();
    const std::string source = text.str();
    duk_push_lstring(ctx, source.data(), source.size());
    duk_push_string(ctx, path.c_str());
    // Flags 0 compile the text as global program code; a compile or run error is left on top and
    // rethrown to the page.
    if (duk_pcompile(ctx, 0) != 0 || duk_pcall(ctx, 0) != DUK_EXEC_SUCCESS)
        return kRethrow;
    // Drops the program's completion value, so include returns undefined.
    duk_pop(ctx);
    return 0;
}

// Entry points.
#define HOST(name, body) \
    duk_ret_t name(duk_context* ctx) { return finish(ctx, body); }
// Each generated entry point passes its body's result to finish(); the body has already returned,
// so its C++ locals are destroyed before any throw.
HOST(embedFn, embed(ctx))
HOST(useFn, use(ctx))
HOST(attachFn, attach(ctx))
HOST(detachFn, detach(ctx))
HOST(destroyFn, destroy(ctx))
HOST(clickFn, button(ctx, true, true))
HOST(pressFn, button(ctx, true, false))
HOST(releaseFn, button(ctx, false, true))
HOST(moveFn, move(ctx))
HOST(keyFn, key(ctx, true, true))
HOST(keyDownFn, key(ctx, true, false))
HOST(keyUpFn, key(ctx, false, true))
HOST(pixelFn, pixel(ctx))
HOST(snapshotFn, snapshot(ctx))
HOST(windowIdFn, windowId(ctx))
HOST(waitFn, wait(ctx))
HOST(waitUntilFn, waitUntil(ctx))
HOST(exitFn, exitPage(ctx))
HOST(pluginInfoHost, pluginInfo(ctx))
HOST(consoleLinesHost, consoleLinesFn(ctx))
HOST(evaluationsHost, evaluationsFn(ctx))
HOST(violationsHost, violationsFn(ctx))
HOST(pageErrorsHost, pageErrorsFn(ctx))
HOST(clearPageErrorsHost, clearPageErrorsFn(ctx))
HOST(liveObjectsHost, liveObjectsFn(ctx))
HOST(instanceCountHost, instanceCountFn(ctx))
HOST(envHost, envFn(ctx))
HOST(readFileHost, readFileFn(ctx))
HOST(fileExistsHost, fileExistsFn(ctx))
HOST(includeHost, includeFn(ctx))
#undef HOST

void putFunction(duk_context* ctx, const char* name, duk_c_function function, duk_idx_t args)
{
    // Adds the function to the object at -1; with a fixed count Duktape pads missing arguments
    // with undefined and drops extras, while DUK_VARARGS keeps the real count that target() and
    // argCountWithoutElement rely on.
    duk_push_c_function(ctx, function, args);
    duk_put_prop_string(ctx, -2, name);
}
} // namespace

void installPageApi(Browser& browser)
{
    // Must run before any page code or timer, as every host function reaches the browser through
    // g_browser.
    g_browser = &browser;
    duk_context* ctx = browser.script().context();

    // The timers table starts empty; addTimer and fireTimer expect it to exist.
    duk_push_global_stash(ctx);
    duk_push_object(ctx);
    duk_put_prop_string(ctx, -2, kTimers);
    duk_pop(ctx);

    duk_push_global_object(ctx);

    // The global object becomes its own 'window' property, so window.x and x name the same global.
    duk_dup(ctx, -1);
    duk_put_prop_string(ctx, -2, "window");

    duk_push_object(ctx);
    // log, info and debug print to stdout and warn and error to stderr; all of them feed
    // consoleLines.
    putFunction(ctx, "log", consoleLog, DUK_VARARGS);
    putFunction(ctx, "info", consoleLog, DUK_VARARGS);
    putFunction(ctx, "debug", consoleLog, DUK_VARARGS);
    putFunction(ctx, "warn", consoleError, DUK_VARARGS);
    putFunction(ctx, "error", consoleError, DUK_VARARGS);
    duk_put_prop_string(ctx, -2, "console");

    putFunction(ctx, "setTimeout", setTimeoutFn, DUK_VARARGS);
    putFunction(ctx, "setInterval", setIntervalFn, DUK_VARARGS);
    // Both clear functions take one argument and share one body, so either one clears a timer of
    // either kind.
    putFunction(ctx, "clearTimeout", clearTimerFn, 1);
    putFunction(ctx, "clearInterval", clearTimerFn, 1);

    duk_push_object(ctx);
    putFunction(ctx, "embed", embedFn, 2);
    putFunction(ctx, "use", useFn, 1);
    // Functions that accept a trailing element use DUK_VARARGS so that the element's real position
    // is visible.
    putFunction(ctx, "attach", attachFn, DUK_VARARGS);
    putFunction(ctx, "detach", detachFn, DUK_VARARGS);
    putFunction(ctx, "destroy", destroyFn, DUK_VARARGS);
    putFunction(ctx, "click", clickFn, DUK_VARARGS);
    putFunction(ctx, "press", pressFn, DUK_VARARGS);
    putFunction(ctx, "release", releaseFn, DUK_VARARGS);
    putFunction(ctx, "move", moveFn, DUK_VARARGS);
    putFunction(ctx, "key", keyFn, DUK_VARARGS);
    putFunction(ctx, "keyDown", keyDownFn, DUK_VARARGS);
    putFunction(ctx, "keyUp", keyUpFn, DUK_VARARGS);
    putFunction(ctx, "pixel", pixelFn, DUK_VARARGS);
    putFunction(ctx, "snapshot", snapshotFn, DUK_VARARGS);
    putFunction(ctx, "windowId", windowIdFn, DUK_VARARGS);
    putFunction(ctx, "wait", waitFn, 1);
    putFunction(ctx, "waitUntil", waitUntilFn, 2);
    putFunction(ctx, "exit", exitFn, 1);
    putFunction(ctx, "assert", assertFn, 2);
    putFunction(ctx, "expect", expectFn, 2);
    putFunction(ctx, "pluginInfo", pluginInfoHost, DUK_VARARGS);
    putFunction(ctx, "consoleLines", consoleLinesHost, 0);
    putFunction(ctx, "evaluations", evaluationsHost, 0);
    putFunction(ctx, "violations", violationsHost, 0);
    putFunction(ctx, "pageErrors", pageErrorsHost, 0);
    putFunction(ctx, "clearPageErrors", clearPageErrorsHost, 0);
    putFunction(ctx, "liveObjects", liveObjectsHost, 0);
    putFunction(ctx, "instanceCount", instanceCountHost, 0);
    putFunction(ctx, "env", envHost, 1);
    putFunction(ctx, "readFile", readFileHost, 1);
    putFunction(ctx, "fileExists", fileExistsHost, 1);
    putFunction(ctx, "include", includeHost, 1);

    // Data properties: args from the page's arguments, pagePath, pageDir as computed by
    // pageDirectory(), and defaultType from the browser.
    const BrowserOptions& options = browser.options();
    pushStrings(ctx, options.pageArgs);
    duk_put_prop_string(ctx, -2, "args");
    duk_push_string(ctx, options.pagePath.c_str());
    duk_put_prop_string(ctx, -2, "pagePath");
    duk_push_string(ctx, pageDirectory().c_str());
    duk_put_prop_string(ctx, -2, "pageDir");
    duk_push_string(ctx, browser.defaultMimeType().c_str());
    duk_put_prop_string(ctx, -2, "defaultType");
    duk_put_prop_string(ctx, -2, "browser");

    // Pops the global object, leaving the stack as it was.
    duk_pop(ctx);
}
