#ifndef FIREBREATH_BROWSERHOST_H
#define FIREBREATH_BROWSERHOST_H

#include <firebreath/APITypes.h>
#include <firebreath/variant.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace FB {

// The browser as one plug-in object sees it. Calls for the page are queued here from any thread
// and run on the browser thread when the browser drains the queue; a host that is shut down
// drops everything queued and everything queued later, so nothing reaches the page after it.
class BrowserHost : public std::enable_shared_from_this<BrowserHost>
{
public:
    // The thread that makes the host is taken as the browser thread.
    BrowserHost();
    virtual ~BrowserHost();

    // Any thread. Queues the text for the browser thread, where it goes to the page console as
    // the argument of console.log. Dropped when the host is shut down.
    void htmlLog(const std::string& text);

    // Any thread. Queues the call for the browser thread; false (and the call is dropped) when
    // the host is shut down.
    bool ScheduleOnMainThread(std::function<void()> call);

    bool isMainThread() const { return std::this_thread::get_id() == _mainThread; }
    bool isShutDown() const;

    // Browser thread. Evaluates a script in the page's window; off the browser thread the
    // script is queued instead.
    void evaluateJavaScript(const std::string& script);

    // Browser thread. The page's window object, or null when the browser gives none.
    virtual JSObjectPtr getDOMWindow() = 0;

    // Browser thread. Lets go of every page-visible object the host keeps for the plug-in
    // (the page's own references stop working) and of page objects released elsewhere.
    virtual void freeRetainedObjects() {}

    // Browser thread. Stops all traffic to the page: drops the queue; later calls are dropped.
    void shutdown();

    // Browser thread (called by the browser's hand-over of queued calls): runs what is queued.
    void processQueue();

    // Number of calls waiting for the browser thread (for tests and diagnostics).
    std::size_t queuedCalls() const;

protected:
    // Asks the browser to call processQueue on its thread soon. Called with the queue lock held,
    // at most once until processQueue runs; false when the browser refuses.
    virtual bool requestQueueDrain() = 0;
    // Evaluates the script in the page (browser thread, host not shut down).
    virtual void doEvaluateJavaScript(const std::string& script) = 0;
    // Writes the text to the page console (browser thread, host not shut down).
    virtual void doConsoleLog(const std::string& text);
    // Called once by shutdown, after the queue is dropped.
    virtual void onShutdown() {}

private:
    mutable std::mutex _queueMutex;
    std::deque<std::function<void()> > _queue;
    bool _drainRequested = false;
    bool _shutDown = false;
    std::thread::id _mainThread;
};

} // namespace FB

#endif
