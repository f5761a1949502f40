/*
 * Drives one test run: it loads a plug-in library, gives it the browser function table and runs
 * the page script. It keeps the main loop turning while page timers remain, then tears down
 * instances, objects and the library, and turns the results into an exit code. A single
 * process-wide pointer lets the plug-in's context-free calls find the browser. Instance flags are
 * shared with plug-in threads, so lookups, async posting and destruction read or change them only
 * under _liveMutex. Object counts belong to the browser thread: a change from elsewhere is
 * recorded as a violation, and a final free is queued to the main loop.
 */
#include "Browser.h"

#include "BrowserFuncs.h"
#include "PageApi.h"
#include "PluginInstance.h"
#include "ScriptBridge.h"

#include <hostwindow/HostWindow.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace
{
// Set by the constructor and cleared by the destructor; current() returns null outside that span.
Browser* g_browser = nullptr;

// Matches the async-call signature so the main loop can free an object whose count reached zero on
// another thread.
void deallocateLater(void* object)
{
    ObjectTable::deallocate(static_cast<NPObject*>(object));
}

// X errors are reported and survived, as a browser does: Xlib's own handler would end the
// process, page and plug-in with it.
int reportXError(Display* display, XErrorEvent* error)
{
    char text[256] = "";
    XGetErrorText(display, error->error_code, text, sizeof(text));
    std::fprintf(stderr, "lumora-browser: X error: %s (request %d, resource 0x%lx)\n", text,
                 error->request_code, error->resourceid);
    std::fflush(stderr);
    return 0;
}
} // namespace

Browser* Browser::current()
{
    return g_browser;
}

Browser::Browser(const BrowserOptions& options)
    : _options(options), _browserThread(std::this_thread::get_id())
{
    g_browser = this;
    initX11Threads();
    // Installed before any display is opened, so every later X error, the plug-in's included, goes
    // through reportXError.
    XSetErrorHandler(reportXError);
    // May stay null when no display is reachable; drainWindowEvents and the destructor check for
    // that.
    _display = XOpenDisplay(nullptr);
    _script.reset(new ScriptBridge(*this));
}

Browser::~Browser()
{
    // Guarded by _tornDown, so after run() this adds nothing; without run() it still destroys
    // instances and shuts the library down.
    teardown();
    if (_display)
        XCloseDisplay(_display);
    g_browser = nullptr;
}

void Browser::trace(const char* format, ...)
{
    if (!_options.verbose)
        return;
    va_list args;
    va_start(args, format);
    std::fputs("[browser] ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    va_end(args);
}

void Browser::violation(const std::string& what)
{
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(_violationMutex);
        // Every report is stored, repeats included, but only the first of each text is printed.
        // For example, two identical messages give two entries and one stderr line.
        first = std::find(_violations.begin(), _violations.end(), what) == _violations.end();
        _violations.push_back(what);
    }
    if (first)
    {
        std::fprintf(stderr, "lumora-browser: plug-in broke a rule: %s\n", what.c_str());
        std::fflush(stderr);
    }
}

std::vector<std::string> Browser::violations() const
{
    std::lock_guard<std::mutex> lock(_violationMutex);
    // Returns a copy taken under the lock, so a caller on any thread gets a consistent snapshot.
    return _violations;
}

std::string Browser::defaultMimeType() const
{
    const std::vector<MimeEntry>& types = _library.mimeTypes();
    // Uses the library's first declared type, or application/x-lumora when it declares none.
    return types.empty() ? std::string("application/x-lumora") : types.front().type;
}

PluginInstance* Browser::embed(const std::string& mimeType,
                               const std::vector<std::pair<std::string, std::string>>& attributes,
                               bool force, std::string& error)
{
    if (!_library.initialized())
    {
        error = "no plug-in is loaded";
        return nullptr;
    }
    const std::string type = mimeType.empty() ? defaultMimeType() : mimeType;
    // force skips the handles check, so an unsupported type still reaches NPP_New.
    if (!force && !_library.handles(type))
    {
        error = "no plug-in handles the type " + type;
        return nullptr;
    }
    PluginInstance* instance = nullptr;
    {
        std::lock_guard<std::mutex> lock(_liveMutex);
        // The index is the list position: the third embed gets 2. Entries are never removed, so
        // indices stay valid for instanceAt.
        _instances.emplace_back(new PluginInstance(*this, static_cast<int>(_instances.size()), type, attributes));
        instance = _instances.back().get();
    }
    // Called after the lock is released: the lookups here take _liveMutex again, and a std::mutex
    // cannot be locked twice by one thread.
    const NPError result = instance->create();
    if (result != NPERR_NO_ERROR)
    {
        error = "NPP_New failed with error " + std::to_string(result);
        std::lock_guard<std::mutex> lock(_liveMutex);
        // A failed instance keeps its slot, marked destroyed, so later indices do not shift.
        instance->markDestroyed();
        return nullptr;
    }
    return instance;
}

PluginInstance* Browser::instanceFor(NPP npp) const
{
    std::lock_guard<std::mutex> lock(_liveMutex);
    for (const auto& instance : _instances)
        if (instance->npp() == npp)
            return instance->usable() ? instance.get() : nullptr;
    return nullptr;
}

std::string Browser::describeInstance(NPP npp) const
{
    std::lock_guard<std::mutex> lock(_liveMutex);
    if (!npp)
        return "no instance (null)";
    for (const auto& instance : _instances)
    {
        if (instance->npp() != npp)
            continue;
        const std::string name = "instance " + std::to_string(instance->index());
        if (instance->usable())
            return name;
        if (instance->alive())
            return name + " while NPP_Destroy runs";
        return "destroyed " + name;
    }
    return "an unknown instance";
}

bool Browser::isLive(NPP npp) const
{
    return instanceFor(npp) != nullptr;
}

bool Browser::isAlive(NPP npp) const
{
    // Unlike isLive, this stays true while NPP_Destroy runs.
    std::lock_guard<std::mutex> lock(_liveMutex);
    for (const auto& instance : _instances)
        if (instance->npp() == npp)
            return instance->alive();
    return false;
}

PluginInstance* Browser::instanceAt(int index) const
{
    std::lock_guard<std::mutex> lock(_liveMutex);
    if (index < 0 || static_cast<size_t>(index) >= _instances.size())
        return nullptr;
    return _instances[static_cast<size_t>(index)].get();
}

bool Browser::postAsync(NPP npp, NPN_AsyncCallFunc func, void* userData)
{
    // The lock is held through the post, so destroy cannot mark the instance destroyed between the
    // check and the queueing. Anything posted before that is removed by dropInstance.
    std::lock_guard<std::mutex> lock(_liveMutex);
    for (const auto& instance : _instances)
    {
        if (instance->npp() != npp)
            continue;
        if (instance->usable())
        {
            _loop.post(npp, func, userData);
            return true;
        }
        if (instance->alive())
        {
            // NPP_Destroy runs: whatever the plug-in queues now is dropped, as it would be a
            // moment later.
            return false;
        }
        // A destroyed instance, or a handle not found, drops the call.
        break;
    }
    return false;
}

void Browser::destroy(PluginInstance* instance)
{
    // A second call is a no-op, which teardown relies on when the page already destroyed an
    // instance.
    if (!instance || !instance->alive())
        return;
    const NPP npp = instance->npp();
    {
        std::lock_guard<std::mutex> lock(_liveMutex);
        // While this flag is set, the instance is alive but not usable: instanceFor gives null and
        // postAsync refuses.
        instance->setDestroying(true);
    }
    // Runs without the lock so the plug-in's calls back into the browser can take it.
    instance->destroyInPlugin();
    {
        std::lock_guard<std::mutex> lock(_liveMutex);
        instance->markDestroyed();
        instance->setDestroying(false);
    }
    // Runs only after the destroyed mark, so no new call for this npp can be queued behind the
    // drop.
    const size_t dropped = _loop.dropInstance(npp);
    if (dropped)
        trace("dropped %zu calls queued for destroyed instance %d", dropped, instance->index());
    _objects.invalidateInstance(npp, ScriptBridge::pageClass());
    _script->forgetInstance(npp);
    instance->releaseScriptable();
    instance->closeWindow();
}

NPObject* Browser::retainObject(NPObject* object)
{
    if (!object)
        return nullptr;
    // An off-thread retain is only reported; the count still changes.
    if (!onBrowserThread())
        violation("NPN_RetainObject called off the browser thread");
    return _objects.retain(object);
}

void Browser::releaseObject(NPObject* object)
{
    if (!object)
        return;
    if (onBrowserThread())
    {
        _objects.release(object);
        return;
    }
    violation("NPN_ReleaseObject called off the browser thread");
    // The object may belong to the page: free it where the page lives.
    if (_objects.releaseDeferred(object))
        _loop.post(nullptr, deallocateLater, object);
}

void Browser::requestExit(int code)
{
    // The first code wins; later requests only wake the loop again.
    if (!_exitRequested)
    {
        _exitRequested = true;
        _exitCode = code;
    }
    _loop.wake();
}

void Browser::drainWindowEvents()
{
    XEvent event;
    // Events are read only to empty the queues; none is dispatched.
    if (_display)
        while (XPending(_display))
            XNextEvent(_display, &event);
    for (const auto& instance : _instances)
    {
        Display* display = instance->windowDisplay();
        if (display)
            while (XPending(display))
                XNextEvent(display, &event);
    }
}

void Browser::pump(MainLoop::Clock::time_point deadline)
{
    while (!_exitRequested)
    {
        drainWindowEvents();
        // Slices are at most 20 ms, so window events are drained that often: a deadline 100 ms
        // away gives about five slices.
        const MainLoop::Clock::time_point slice =
            std::min(deadline, MainLoop::Clock::now() + std::chrono::milliseconds(20));
        _loop.runOnce(slice);
        // Checked after runOnce, so a deadline already past still runs the loop once.
        if (MainLoop::Clock::now() >= deadline)
            break;
    }
}

void Browser::pumpPending()
{
    drainWindowEvents();
    // A deadline of now runs what is due without waiting.
    _loop.runOnce(MainLoop::Clock::now());
}

int Browser::run()
{
    // Must be set before load.
    _library.setKeepLoaded(_options.keepLoaded);
    if (!_library.load(_options.pluginPath))
    {
        std::fprintf(stderr, "lumora-browser: %s\n", _library.error().c_str());
        return ExitPluginFailed;
    }
    // The table is filled before NP_Initialize receives a pointer to it.
    fillBrowserFuncs(_funcs);
    trace("NP_Initialize(%s)", _options.pluginPath.c_str());
    if (!_library.initialize(&_funcs))
    {
        std::fprintf(stderr, "lumora-browser: %s\n", _library.error().c_str());
        return ExitPluginFailed;
    }

    installPageApi(*this);
    bool scriptPassed = _script->runFile(_options.pagePath);
    // The page lives on while its timers are pending (or for good with --stay).
    while (!_exitRequested && (_options.stay || _loop.hasPageTimers()))
        pump(MainLoop::Clock::now() + std::chrono::milliseconds(100));

    // Done before the code is chosen, so violations during NPP_Destroy or NP_Shutdown still count.
    teardown();

    // Precedence: a requested exit code first, then a failed script, then assertion failures or
    // page errors, then violations. A page that passes while the plug-in retains off-thread ends
    // with ExitViolation; a requested 0 can still be raised the same way.
    int code = ExitPassed;
    if (_exitRequested)
        code = _exitCode;
    else if (!scriptPassed)
        code = ExitPageFailed;
    if (code == ExitPassed && (failures > 0 || !pageErrors.empty()))
        code = ExitPageFailed;
    if (code == ExitPassed && !violations().empty())
        code = ExitViolation;
    if (failures > 0 || !pageErrors.empty())
        std::fprintf(stderr, "lumora-browser: %d failed assertion(s), %zu uncaught page error(s)\n",
                     failures, pageErrors.size());
    return code;
}

void Browser::teardown()
{
    if (_tornDown)
        return;
    _tornDown = true;
    // Instances first, in the order the page made them, as a page being closed.
    for (const auto& instance : _instances)
        destroy(instance.get());
    // The page's references to plug-in objects go first, so frees they trigger on other threads
    // are queued before pumpPending.
    if (_script)
        _script->releasePluginObjects();
    pumpPending(); // objects given back on other threads are freed here
    // Counted before NP_Shutdown and reported after it.
    const size_t kept = _objects.livePluginObjects(ScriptBridge::pageClass());
    trace("NP_Shutdown");
    _library.shutdown();
    if (kept)
        std::fprintf(stderr, "lumora-browser: note: %zu plug-in object(s) still referenced at shutdown\n", kept);
    if (_script)
    {
        // Page objects are freed only after the library has shut down.
        const size_t pageObjects = _script->freePageObjects();
        if (pageObjects)
            std::fprintf(stderr, "lumora-browser: note: the plug-in never released %zu page object(s)\n",
                         pageObjects);
        // _script is null afterwards, so script() must not be called past this point.
        _script.reset();
    }
    std::fflush(stdout);
    std::fflush(stderr);
}
