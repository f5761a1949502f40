#ifndef NPLUMORA_FAIRMUTEX_H
#define NPLUMORA_FAIRMUTEX_H

#include <condition_variable>
#include <cstdint>
#include <mutex>

// A first-come, first-served (ticket) lock. The render thread takes it around each frame and takes
// it again right after; with a plain mutex a script call waiting on the browser thread may lose
// that race for seconds. Here the waiting call drew its ticket earlier, so it is served as soon as
// the frame in progress ends. Meets BasicLockable and Lockable (std::lock_guard, std::unique_lock).
class FairMutex
{
public:
    FairMutex() {}

    void lock()
    {
        std::unique_lock<std::mutex> guard(_mutex);
        const std::uint64_t ticket = _nextTicket++;
        _turn.wait(guard, [&] { return _nowServing == ticket; });
    }

    bool try_lock()
    {
        std::lock_guard<std::mutex> guard(_mutex);
        if (_nowServing != _nextTicket)
            return false;
        ++_nextTicket;
        return true;
    }

    void unlock()
    {
        {
            std::lock_guard<std::mutex> guard(_mutex);
            ++_nowServing;
        }
        _turn.notify_all();
    }

    // Threads that have drawn a ticket and wait for their turn (for diagnostics and tests).
    std::uint64_t waiters() const
    {
        std::lock_guard<std::mutex> guard(_mutex);
        const std::uint64_t holders = _nextTicket - _nowServing;
        return holders > 0 ? holders - 1 : 0;
    }

    FairMutex(const FairMutex&) = delete;
    FairMutex& operator=(const FairMutex&) = delete;

private:
    mutable std::mutex _mutex;
    std::condition_variable _turn;
    std::uint64_t _nextTicket = 0;
    std::uint64_t _nowServing = 0;
};

#endif
