#ifndef LUMORA_TESTS_PLUGIN_FAKES_H
#define LUMORA_TESTS_PLUGIN_FAKES_H

// Stand-ins for the browser side of the plug-in kit, for tests that drive the kit or the plug-in
// object without a browser: the test's thread is the browser thread and drains the host's queue.

#include <firebreath/BrowserHost.h>
#include <firebreath/JSObject.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

// A page object (window, console, event handler function) that records what the plug-in does.
class FakePageObject : public FB::JSObject
{
public:
    struct Call
    {
        std::string name;
        FB::VariantList args;
        std::thread::id thread;
    };

    explicit FakePageObject(const FB::BrowserHostPtr& host) : FB::JSObject(host) {}

    FB::variant Invoke(const std::string& name, const FB::VariantList& args) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(Call{name, args, std::this_thread::get_id()});
        return FB::variant();
    }
    FB::variant GetProperty(const std::string& name) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto found = properties.find(name);
        return found == properties.end() ? FB::variant() : found->second;
    }
    void SetProperty(const std::string& name, const FB::variant& value) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        properties[name] = value;
    }
    bool HasProperty(const std::string& name) override { return properties.count(name) != 0; }
    bool HasMethod(const std::string& name) override { return methods.count(name) != 0; }
    const void* identity() const override { return this; }

    std::vector<Call> takeCalls()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Call> taken;
        taken.swap(calls);
        return taken;
    }

    std::mutex mutex;
    std::vector<Call> calls;
    std::map<std::string, FB::variant> properties;
    std::set<std::string> methods; // functions the page defines on this object
};

// A browser host whose queue the test drains by hand. The page has a window with a console;
// console.log arguments and evaluated scripts are recorded.
class FakeBrowserHost : public FB::BrowserHost
{
public:
    static std::shared_ptr<FakeBrowserHost> create()
    {
        std::shared_ptr<FakeBrowserHost> host(new FakeBrowserHost);
        host->window = std::make_shared<FakePageObject>(host);
        host->console = std::make_shared<FakePageObject>(host);
        host->window->properties["console"] = FB::variant(FB::JSObjectPtr(host->console));
        return host;
    }

    FB::JSObjectPtr getDOMWindow() override { return window; }

    // Runs what is queued for the browser thread (the test's thread).
    void drain() { processQueue(); }

    // Drains the page's queue until the condition holds; gives up after a generous bound (30 s)
    // so that a broken build fails instead of hanging.
    bool drainUntil(const std::function<bool()>& condition)
    {
        for (int i = 0; i < 6000; ++i)
        {
            drain();
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // The texts given to console.log so far (as its single argument), taken.
    std::vector<std::string> takeConsoleLines()
    {
        std::vector<std::string> lines;
        for (const FakePageObject::Call& call : console->takeCalls())
            if (call.name == "log" && call.args.size() == 1)
                lines.push_back(call.args[0].convert_cast<std::string>());
            else
                lines.push_back("<unexpected console call " + call.name + ">");
        return lines;
    }

    int drainRequests()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return requests;
    }

    std::vector<std::string> evaluated;
    int freeRetainedCalls = 0;
    std::shared_ptr<FakePageObject> window;
    std::shared_ptr<FakePageObject> console;

    void freeRetainedObjects() override { ++freeRetainedCalls; }

protected:
    FakeBrowserHost() {}

    bool requestQueueDrain() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++requests;
        return true;
    }
    void doEvaluateJavaScript(const std::string& script) override { evaluated.push_back(script); }

private:
    std::mutex mutex;
    int requests = 0;
};

#endif
