#pragma once
// A gate that fakes wait at until the test opens it, so a test can look at
// the state in between. open() resumes every waiter from the event loop and
// closes the gate again behind them.
//
//   TestGate gate;
//   ... fake: co_await gate.pass();
//   ASSERT_TRUE(waitUntil([&] { return gate.waiting() == 1; }));
//   gate.open();

#include "core/event_loop_resume.h"

#include <coroutine>
#include <memory>
#include <vector>

namespace veltrano::test {

class TestGate {
public:
    struct Awaiter {
        TestGate &gate;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) { gate._waiting.push_back(handle); }
        void await_resume() const noexcept {}
    };

    // `co_await gate.pass()` waits for the next open().
    Awaiter pass() { return Awaiter{*this}; }
    int waiting() const { return int(_waiting.size()); }
    void open()
    {
        for (const std::coroutine_handle<> handle : std::exchange(_waiting, {}))
            resumeFromEventLoop(handle, _alive);
    }

private:
    std::vector<std::coroutine_handle<>> _waiting;
    std::shared_ptr<int> _alive = std::make_shared<int>(0);
};

} // namespace veltrano::test
