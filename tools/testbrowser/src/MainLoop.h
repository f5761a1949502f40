#ifndef TESTBROWSER_MAINLOOP_H
#define TESTBROWSER_MAINLOOP_H

#include <npapi/npapi.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

// The browser thread's queue of work: calls that plug-in threads hand over with
// NPN_PluginThreadAsyncCall, and timers (the page's setTimeout and the plug-in's
// NPN_ScheduleTimer). Everything queued runs on the thread that calls runOnce.
class MainLoop
{
public:
    using Clock = std::chrono::steady_clock;

    // Any thread.
    void post(NPP npp, NPN_AsyncCallFunc func, void* userData);
    // Drops the queued calls and the timers of an instance; returns the number of calls dropped.
    size_t dropInstance(NPP npp);

    // Browser thread. npp may be null for timers of the page.
    uint32_t addTimer(NPP npp, uint32_t intervalMs, bool repeat, std::function<void()> fire);
    bool removeTimer(uint32_t id);
    bool hasPageTimers() const;

    // Runs the calls queued so far and the timers that are due, then waits for more work until
    // the deadline (not at all when the deadline has passed). Returns the number of items run.
    size_t runOnce(Clock::time_point deadline);
    // Wakes a runOnce that is waiting.
    void wake();

private:
    struct Call
    {
        NPP npp;
        NPN_AsyncCallFunc func;
        void* userData;
    };
    struct Timer
    {
        NPP npp;
        Clock::time_point due;
        uint32_t intervalMs;
        bool repeat;
        std::function<void()> fire;
    };

    mutable std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<Call> _calls;
    bool _woken = false;

    // Touched on the browser thread only.
    std::map<uint32_t, Timer> _timers;
    uint32_t _nextTimer = 1;
};

#endif
