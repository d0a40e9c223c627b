#pragma once
// A mutex for coroutines on one thread: it serialises an asynchronous
// read-modify-write (read a value, change it, write it back, with
// suspensions in between) so that two flows cannot lose each other's update.
//
//     static AsyncMutex mutex;
//     {
//         const AsyncMutex::Lock lock = co_await mutex.lock();
//         auto value = co_await store.read(key);
//         co_await store.write(key, change(value));
//     } // released here, also when the body throws
//
// Invariants:
// - Waiters get the mutex in the order they asked for it; a release hands it
//   straight to the next waiter, so no newcomer can overtake.
// - The next waiter is resumed from the event loop (a queued call), never
//   inside the releasing coroutine, whose frame may be ending.
// - Not re-entrant: a holder that asks again waits for itself forever.
// - Single-threaded: lock and release on the thread whose event loop runs
//   the waiters. The mutex must outlive its holders; a waiter whose mutex is
//   destroyed is never resumed.
// - A waiting coroutine's frame must not be destroyed while it waits (QCoro
//   frames end only by finishing), since the queue holds its handle.

#include "core/event_loop_resume.h"

#include <coroutine>
#include <deque>
#include <memory>
#include <utility>

namespace veltrano::async {

class AsyncMutex {
public:
    // Ownership of the mutex; releases it on destruction. Move-only.
    class Lock {
    public:
        Lock(Lock &&other) noexcept : _mutex(std::exchange(other._mutex, nullptr)) {}
        Lock(const Lock &) = delete;
        Lock &operator=(const Lock &) = delete;
        Lock &operator=(Lock &&) = delete;
        ~Lock() { unlock(); }

        // Releases early; later calls and the destructor do nothing.
        void unlock()
        {
            if (_mutex)
                std::exchange(_mutex, nullptr)->release();
        }

    private:
        friend class AsyncMutex;
        explicit Lock(AsyncMutex *mutex) : _mutex(mutex) {}
        AsyncMutex *_mutex;
    };

    class Awaiter {
    public:
        explicit Awaiter(AsyncMutex &mutex) : _mutex(mutex) {}
        bool await_ready() const noexcept { return !std::exchange(_mutex._locked, true); }
        void await_suspend(std::coroutine_handle<> waiting) { _mutex._waiting.push_back(waiting); }
        Lock await_resume() const noexcept { return Lock(&_mutex); }

    private:
        AsyncMutex &_mutex;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex &) = delete;
    AsyncMutex &operator=(const AsyncMutex &) = delete;

    // `co_await mutex.lock()` gives a Lock once the mutex is ours.
    Awaiter lock() { return Awaiter(*this); }
    bool locked() const noexcept { return _locked; }
    int waiting() const noexcept { return int(_waiting.size()); }

private:
    void release()
    {
        if (_waiting.empty()) {
            _locked = false;
            return;
        }
        // Stays locked: ownership passes to the first waiter.
        const std::coroutine_handle<> next = _waiting.front();
        _waiting.pop_front();
        resumeFromEventLoop(next, _alive);
    }

    bool _locked = false;
    std::deque<std::coroutine_handle<>> _waiting;
    std::shared_ptr<const int> _alive = std::make_shared<const int>(0);
};

} // namespace veltrano::async
