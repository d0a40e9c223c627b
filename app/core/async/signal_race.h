#pragma once
// An awaitable that races Qt signals (from one or more senders) against a
// deadline. It closes two gaps of QCoro's signal awaiting: there is no way to
// wait for the first of several signals, and a coroutine waiting on a sender
// that is destroyed is never resumed.
//
//     SignalRace race(5s);
//     const int connected = race.on(socket, &QAbstractSocket::connected);
//     const int failed = race.on(socket, &QAbstractSocket::errorOccurred);
//     socket->connectToHost(host, port);
//     const RaceResult result = co_await race;
//     if (result.is(connected)) ...
//
// Invariants:
// - Connections are made by on(), and the deadline runs from construction, so
//   a signal emitted between on() and co_await is not lost.
// - The first outcome wins (a signal, the deadline, or the destruction of a
//   sender); at that moment every connection is dropped and the timer stops.
// - A suspended coroutine is resumed from the event loop (a queued call),
//   never inside the emitter, so the emitter's stack never runs our code and
//   the coroutine may delete the sender.
// - The race is safe to destroy at any time (with its coroutine frame): a
//   queued resumption that finds it gone does nothing.
// - Signal arguments are not kept; read the state they report from the
//   sender (for a socket: error(), sslHandshakeErrors()).
//
// Deadlines run on a real QTimer rather than the injectable Clock: a race
// usually guards real I/O (sockets, processes) that a manual clock could not
// advance, and its timer must be served by the same event loop that delivers
// the I/O notifications. Rule timers (back-off, refresh) use the Clock.

#include <QMetaObject>
#include <QObject>

#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>
#include <vector>

namespace veltrano::async {

struct RaceResult {
    enum class Outcome { Signal, Deadline, SenderDestroyed };

    Outcome outcome = Outcome::Deadline;
    // The index on() returned for the signal that fired, or for
    // SenderDestroyed the first signal of the destroyed sender; -1 for Deadline.
    int index = -1;

    bool is(int signalIndex) const noexcept { return outcome == Outcome::Signal && index == signalIndex; }
    bool timedOut() const noexcept { return outcome == Outcome::Deadline; }
    bool senderDestroyed() const noexcept { return outcome == Outcome::SenderDestroyed; }
};

class SignalRace {
    struct State;

public:
    // Starts the deadline now. Negative durations count as zero; the deadline
    // still fires from the event loop.
    explicit SignalRace(std::chrono::milliseconds deadline);
    ~SignalRace();
    SignalRace(const SignalRace &) = delete;
    SignalRace &operator=(const SignalRace &) = delete;

    // Adds a contender and returns its index (0, 1, ... in call order). A null
    // or already destroyed sender makes the race end with SenderDestroyed.
    template <typename Sender, typename Signal>
    int on(Sender *sender, Signal signal)
    {
        using Traits = QtPrivate::FunctionPointer<Signal>;
        static_assert(Traits::IsPointerToMemberFunction, "on() takes a pointer to a signal");
        static_assert(std::is_base_of_v<typename Traits::Object, Sender>, "the signal must belong to the sender");
        const int index = addContender(sender);
        if (sender && !finished()) {
            track(QObject::connect(sender, signal, relay(), [state = std::weak_ptr<State>(_state), index] {
                finish(state, RaceResult{RaceResult::Outcome::Signal, index});
            }));
        }
        return index;
    }

    bool finished() const noexcept;

    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<State> state) : _state(std::move(state)) {}
        bool await_ready() const noexcept;
        void await_suspend(std::coroutine_handle<> waiting) noexcept;
        RaceResult await_resume() const noexcept;

    private:
        std::shared_ptr<State> _state;
    };
    Awaiter operator co_await() const noexcept { return Awaiter(_state); }

private:
    int addContender(QObject *sender);
    QObject *relay() const;
    void track(QMetaObject::Connection connection);
    static void finish(const std::weak_ptr<State> &state, RaceResult result);
    static void resumeFromEventLoop(const std::weak_ptr<State> &state);

    std::shared_ptr<State> _state;
};

} // namespace veltrano::async
