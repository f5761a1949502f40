/*
 * Runs the browser thread's work. Plug-in threads push calls into a mutex-guarded queue and signal
 * a condition variable, while timers live in an id-ordered map that only the browser thread
 * touches. Each runOnce drains the queued calls and fires the due timers. Only when nothing ran
 * does it sleep, until new work arrives, the next timer is due or the deadline passes.
 */
#include "MainLoop.h"

#include <vector>

void MainLoop::post(NPP npp, NPN_AsyncCallFunc func, void* userData)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _calls.push_back(Call{npp, func, userData});
    }
    // The notification comes after the lock is released, so the woken thread can take the mutex at
    // once.
    _wake.notify_all();
}

void MainLoop::wake()
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _woken = true;
    }
    _wake.notify_all();
}

size_t MainLoop::dropInstance(NPP npp)
{
    size_t dropped = 0;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for (auto it = _calls.begin(); it != _calls.end();)
        {
            if (it->npp == npp)
            {
                it = _calls.erase(it);
                ++dropped;
            }
            else
                ++it;
        }
    }
    for (auto it = _timers.begin(); it != _timers.end();)
        it = it->second.npp == npp ? _timers.erase(it) : std::next(it);
    return dropped;
}

uint32_t MainLoop::addTimer(NPP npp, uint32_t intervalMs, bool repeat, std::function<void()> fire)
{
    // Ids start at 1 and only grow, so 0 is never a timer id.
    const uint32_t id = _nextTimer++;
    _timers[id] = Timer{npp, Clock::now() + std::chrono::milliseconds(intervalMs), intervalMs,
                        repeat, std::move(fire)};
    return id;
}

bool MainLoop::removeTimer(uint32_t id)
{
    return _timers.erase(id) != 0;
}

bool MainLoop::hasPageTimers() const
{
    for (const auto& timer : _timers)
        if (!timer.second.npp)
            return true;
    return false;
}

size_t MainLoop::runOnce(Clock::time_point deadline)
{
    size_t ran = 0;

    // Calls queued so far, in order; calls they queue in turn wait for the next round.
    std::deque<Call> calls;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // The swap empties the shared queue under the lock, and the calls then run without it, so
        // a call can post again without deadlocking.
        calls.swap(_calls);
    }
    for (const Call& call : calls)
    {
        call.func(call.userData);
        ++ran;
    }

    // Timers that are due, earliest first; each fires once per round.
    const Clock::time_point now = Clock::now();
    std::vector<std::pair<Clock::time_point, uint32_t>> due;
    for (const auto& timer : _timers)
        if (timer.second.due <= now)
            due.emplace_back(timer.second.due, timer.first);
    // The pairs sort by due time, then by id: timers due at 2 ms and 5 ms fire in that order.
    std::sort(due.begin(), due.end());
    for (const auto& item : due)
    {
        auto it = _timers.find(item.second);
        if (it == _timers.end())
            continue; // removed by an earlier timer
        // The function is copied before a one-shot timer is erased, because erasing destroys the
        // stored copy.
        std::function<void()> fire = it->second.fire;
        if (it->second.repeat)
            it->second.due = Clock::now() + std::chrono::milliseconds(it->second.intervalMs);
        else
            _timers.erase(it);
        fire();
        ++ran;
    }
    if (ran)
        return ran;

    // Nothing to do: sleep until new work, the next timer or the deadline.
    Clock::time_point until = deadline;
    for (const auto& timer : _timers)
        if (timer.second.due < until)
            until = timer.second.due;
    std::unique_lock<std::mutex> lock(_mutex);
    if (Clock::now() < until)
        _wake.wait_until(lock, until, [this] { return !_calls.empty() || _woken; });
    // The flag is cleared here so that one wake is consumed by one wait.
    _woken = false;
    return 0;
}
