#pragma once
// Resuming a suspended coroutine from the event loop.
//
// Whoever wakes a coroutine (a signal handler, a lock release, a fake that
// completes at once) must not run the coroutine's continuation inside its own
// call: the continuation may finish and free the very object that is still
// on the stack below it. These helpers post the resumption instead, so it
// runs on a later turn of the Qt event loop.

#include <coroutine>
#include <memory>

namespace veltrano {

// Resumes `handle` on a later turn of the event loop. A QCoreApplication must
// exist.
void resumeFromEventLoop(std::coroutine_handle<> handle);
// As above, but does nothing when `alive` has expired by then (the owner of
// what the coroutine would touch is gone).
void resumeFromEventLoop(std::coroutine_handle<> handle, std::weak_ptr<const void> alive);

// `co_await YieldToEventLoop{alive}` suspends and resumes on a later turn of
// the event loop; a coroutine that waits on something owned by `alive` is
// never resumed after that owner is destroyed.
struct YieldToEventLoop {
    std::weak_ptr<const void> alive;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const { resumeFromEventLoop(handle, alive); }
    void await_resume() const noexcept {}
};

// `co_await AfterPostedPaints{}` suspends and resumes once the events posted
// so far, down to the lowest priority, have been handled; widgets post their
// repaints at that priority, so what a redraw just changed is on screen when
// the coroutine goes on. Use it before slow work (a disk sync) that a frame
// need not wait for. Nothing checks for owners: the coroutine checks itself.
// Only on the application object's thread.
void resumeAfterPostedEvents(std::coroutine_handle<> handle);
struct AfterPostedPaints {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const { resumeAfterPostedEvents(handle); }
    void await_resume() const noexcept {}
};

} // namespace veltrano
