#ifndef TESTBROWSER_BROWSER_H
#define TESTBROWSER_BROWSER_H

#include "Identifiers.h"
#include "MainLoop.h"
#include "ObjectTable.h"
#include "PluginLibrary.h"

#include <npapi/npapi.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class PluginInstance;
class ScriptBridge;
typedef struct _XDisplay Display;

struct BrowserOptions
{
    std::string pluginPath;
    std::string pagePath;
    std::vector<std::string> pageArgs;
    bool stay = false;    // keep running after the page's script has ended
    bool verbose = false; // trace the calls between browser and plug-in on stderr
    bool keepLoaded = false; // no dlclose at the end
};

// Exit codes of the program.
enum BrowserExit
{
    ExitPassed = 0,
    ExitPageFailed = 1,  // uncaught error, failed assertion or expectation, error in a page function
    ExitUsage = 2,       // bad command line, unreadable page
    ExitPluginFailed = 3, // the plug-in did not load or initialise
    ExitViolation = 4,   // the page passed but the plug-in broke the interface's rules
    ExitTimeout = 124
};

// The test browser: loads one plug-in library, embeds instances of it for a page written in
// JavaScript and runs the page on its own thread, the browser thread.
class Browser
{
public:
    explicit Browser(const BrowserOptions& options);
    ~Browser();

    // The one browser of the process (the plug-in's calls arrive without context).
    static Browser* current();

    // Loads the plug-in, runs the page and tears everything down; returns the exit code.
    int run();

    const BrowserOptions& options() const { return _options; }
    Identifiers& identifiers() { return _identifiers; }
    ObjectTable& objects() { return _objects; }
    MainLoop& loop() { return _loop; }
    PluginLibrary& library() { return _library; }
    ScriptBridge& script() { return *_script; }
    Display* display() const { return _display; }
    const NPNetscapeFuncs& funcs() const { return _funcs; }

    bool onBrowserThread() const { return std::this_thread::get_id() == _browserThread; }
    void trace(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // A rule of the interface broken by the plug-in (wrong thread, dead instance, ...). Printed
    // and remembered; the program then ends with ExitViolation unless the page failed anyway.
    void violation(const std::string& what);
    std::vector<std::string> violations() const;

    // Instances.
    PluginInstance* embed(const std::string& mimeType,
                          const std::vector<std::pair<std::string, std::string>>& attributes,
                          bool force, std::string& error);
    PluginInstance* instanceFor(NPP npp) const; // usable instances only (not inside NPP_Destroy)
    bool isLive(NPP npp) const;
    bool isAlive(NPP npp) const; // created and not destroyed, NPP_Destroy may be running
    std::string describeInstance(NPP npp) const; // for messages
    // Queues an async call when the instance is usable; false when it was dropped.
    bool postAsync(NPP npp, NPN_AsyncCallFunc func, void* userData);
    PluginInstance* instanceAt(int index) const;
    const std::vector<std::unique_ptr<PluginInstance>>& instances() const { return _instances; }
    // NPP_Destroy and the browser's clean-up after it.
    void destroy(PluginInstance* instance);
    std::string defaultMimeType() const;

    // Reference counting for the plug-in's calls (any thread; off the browser thread it is a
    // violation, and an object whose count reaches zero there is freed on the browser thread).
    NPObject* retainObject(NPObject* object);
    void releaseObject(NPObject* object);

    // Runs the main loop until the deadline passes or the page asked to exit.
    void pump(MainLoop::Clock::time_point deadline);
    // Runs it once without waiting.
    void pumpPending();

    // Records of what happened, for pages to check.
    std::vector<std::string> consoleLines;
    std::vector<std::string> evaluations;
    std::vector<std::string> pageErrors; // uncaught errors of page functions called by the plug-in
    int failures = 0;                    // failed assertions and expectations

    void requestExit(int code);
    bool exitRequested() const { return _exitRequested; }
    int requestedExitCode() const { return _exitCode; }

    // A message the plug-in gave with NPN_SetException, waiting to be thrown.
    std::string pendingException;
    bool hasPendingException = false;

    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

private:
    void drainWindowEvents();
    void teardown();

    BrowserOptions _options;
    std::thread::id _browserThread;
    Display* _display = nullptr;
    Identifiers _identifiers;
    ObjectTable _objects;
    MainLoop _loop;
    PluginLibrary _library;
    NPNetscapeFuncs _funcs = {};
    std::unique_ptr<ScriptBridge> _script;
    std::vector<std::unique_ptr<PluginInstance>> _instances;

    mutable std::mutex _liveMutex; // guards the live flags that plug-in threads look at
    mutable std::mutex _violationMutex;
    std::vector<std::string> _violations;

    bool _tornDown = false;
    bool _exitRequested = false;
    int _exitCode = 0;
};

#endif
