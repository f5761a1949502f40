#include <firebreath/BrowserHost.h>
#include <firebreath/JSObject.h>

#include <iostream>
#include <utility>

namespace FB {

BrowserHost::BrowserHost() : _mainThread(std::this_thread::get_id())
{
}

BrowserHost::~BrowserHost()
{
}

bool BrowserHost::isShutDown() const
{
    std::lock_guard<std::mutex> lock(_queueMutex);
    return _shutDown;
}

std::size_t BrowserHost::queuedCalls() const
{
    std::lock_guard<std::mutex> lock(_queueMutex);
    return _queue.size();
}

bool BrowserHost::ScheduleOnMainThread(std::function<void()> call)
{
    std::unique_lock<std::mutex> lock(_queueMutex);
    if (_shutDown)
    {
        lock.unlock();
        // The call is destroyed here, outside the lock.
        return false;
    }
    _queue.push_back(std::move(call));
    if (!_drainRequested)
    {
        // Asked under the lock, so a shutdown on the browser thread cannot slip in between.
        _drainRequested = requestQueueDrain();
        if (!_drainRequested)
        {
            std::function<void()> dropped = std::move(_queue.back());
            _queue.pop_back();
            lock.unlock();
            return false;
        }
    }
    return true;
}

void BrowserHost::processQueue()
{
    std::deque<std::function<void()> > calls;
    {
        std::lock_guard<std::mutex> lock(_queueMutex);
        _drainRequested = false;
        if (_shutDown)
            return;
        calls.swap(_queue);
    }
    while (!calls.empty())
    {
        std::function<void()> call = std::move(calls.front());
        calls.pop_front();
        // A call may shut the host down (a page handler removing the plug-in): the rest is dropped.
        if (isShutDown())
            break;
        try
        {
            call();
        }
        catch (const std::exception& e)
        {
            std::cerr << "queued browser call failed: " << e.what() << std::endl;
        }
    }
}

void BrowserHost::htmlLog(const std::string& text)
{
    std::weak_ptr<BrowserHost> weakSelf = weak_from_this();
    ScheduleOnMainThread([weakSelf, text]() {
        std::shared_ptr<BrowserHost> self = weakSelf.lock();
        if (self && !self->isShutDown())
            self->doConsoleLog(text);
    });
}

void BrowserHost::evaluateJavaScript(const std::string& script)
{
    if (!isMainThread())
    {
        std::weak_ptr<BrowserHost> weakSelf = weak_from_this();
        ScheduleOnMainThread([weakSelf, script]() {
            std::shared_ptr<BrowserHost> self = weakSelf.lock();
            if (self)
                self->evaluateJavaScript(script);
        });
        return;
    }
    if (isShutDown())
        return;
    doEvaluateJavaScript(script);
}

void BrowserHost::doConsoleLog(const std::string& text)
{
    try
    {
        JSObjectPtr window = getDOMWindow();
        if (!window)
            return;
        JSObjectPtr console = window->GetProperty("console").convert_cast<JSObjectPtr>();
        if (!console)
            return;
        // The text travels as an argument and is never made part of a script.
        console->Invoke("log", VariantList{variant(text)});
    }
    catch (const std::exception& e)
    {
        std::cerr << "console log failed: " << e.what() << std::endl;
    }
}

void BrowserHost::shutdown()
{
    std::deque<std::function<void()> > dropped;
    {
        std::lock_guard<std::mutex> lock(_queueMutex);
        if (_shutDown)
            return;
        _shutDown = true;
        dropped.swap(_queue);
    }
    dropped.clear();
    onShutdown();
}

} // namespace FB
