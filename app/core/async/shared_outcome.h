#pragma once
// One outcome that many coroutines await: its producer sets a value or a
// failure once, and every waiter, also one that arrives afterwards, receives
// that same value (a copy) or that same exception.
//
//     SharedOutcome<Account> outcome;      // the producer keeps one copy,
//     flights.emplace(id, outcome);        // joiners find another
//     ...                                  // joiner: co_await outcome;
//     outcome.setValue(account);           // producer: wakes every joiner
//
// Invariants:
// - Copies share one state; the state lives while any copy or waiter does.
// - Waiters are resumed from the event loop (queued), never inside the
//   producer's call, so the producer's frame may end first.
// - Setting twice is a programming error (the second is ignored in release
//   builds). Single-threaded: producer and waiters share one thread.

#include "core/event_loop_resume.h"

#include <QtGlobal>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace veltrano::async {

template <typename T>
class SharedOutcome {
    struct State {
        std::optional<T> value;
        std::exception_ptr failure;
        std::vector<std::coroutine_handle<>> waiting;
        bool done() const noexcept { return value.has_value() || failure != nullptr; }
    };

public:
    bool done() const noexcept { return _state->done(); }

    void setValue(T value)
    {
        if (!claim())
            return;
        _state->value.emplace(std::move(value));
        wakeAll();
    }

    void setFailure(std::exception_ptr failure)
    {
        Q_ASSERT(failure);
        if (!claim())
            return;
        _state->failure = std::move(failure);
        wakeAll();
    }

    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<State> state) : _state(std::move(state)) {}
        bool await_ready() const noexcept { return _state->done(); }
        void await_suspend(std::coroutine_handle<> waiting) { _state->waiting.push_back(waiting); }
        T await_resume() const
        {
            if (_state->failure)
                std::rethrow_exception(_state->failure);
            return *_state->value;
        }

    private:
        std::shared_ptr<State> _state;
    };
    Awaiter operator co_await() const { return Awaiter(_state); }

private:
    bool claim() const
    {
        Q_ASSERT(!_state->done());
        return !_state->done();
    }

    void wakeAll()
    {
        for (const std::coroutine_handle<> handle : std::exchange(_state->waiting, {}))
            resumeFromEventLoop(handle);
    }

    std::shared_ptr<State> _state = std::make_shared<State>();
};

} // namespace veltrano::async
