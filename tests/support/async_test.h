#pragma once
// Runs a coroutine to completion on the Qt event loop under a watchdog, so a
// hung await fails the test instead of hanging CI.
//
// The watchdog only tells a hung wait from a slow one, so it is generous: a
// loaded machine (two cores beside a parallel build) may take many times as
// long as an idle one while the code still makes progress. A test that must
// see something happen before a deadline of the code itself asserts on that
// deadline (or on a manual clock), not on a short watchdog.

#include <QCoreApplication>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace veltrano::test {

inline constexpr std::chrono::milliseconds kWatchdog = std::chrono::seconds(60);

class WatchdogExpired : public std::runtime_error {
public:
    // `where` is the call that waited, so that a test running many tasks
    // says which one stalled.
    WatchdogExpired(std::chrono::milliseconds watchdog, const char *file, int line)
        : std::runtime_error("watchdog expired: the coroutine did not finish within " +
                             std::to_string(watchdog.count()) + " ms (" + file + ":" + std::to_string(line) + ")")
    {
    }
};

namespace detail {
template <typename T> struct Outcome {
    std::optional<T> value;
};
template <> struct Outcome<void> {
    bool value = false;
};
} // namespace detail

// Returns the task's value or rethrows its exception; throws WatchdogExpired
// when the task has not finished within `watchdog`. The abandoned task keeps
// only shared state alive, so it may still finish later without harm.
template <typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds watchdog = kWatchdog, const char *file = __builtin_FILE(),
          int line = __builtin_LINE())
{
    struct State {
        QEventLoop *loop = nullptr;
        bool done = false;
        std::exception_ptr error;
        detail::Outcome<T> outcome;
    };
    auto state = std::make_shared<State>();
    auto wrapper = [](std::shared_ptr<State> state, QCoro::Task<T> task) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                state->outcome.value = true;
            } else {
                state->outcome.value.emplace(co_await std::move(task));
            }
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done = true;
        if (state->loop)
            state->loop->quit();
    };
    auto running = wrapper(state, std::move(task));
    if (!state->done) {
        QEventLoop loop;
        state->loop = &loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(watchdog);
        loop.exec();
        state->loop = nullptr;
    }
    if (!state->done)
        throw WatchdogExpired(watchdog, file, line);
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->outcome.value);
}

// Spins the event loop until `condition` holds or the watchdog expires.
template <typename Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds watchdog = kWatchdog)
{
    QEventLoop loop;
    QTimer poll;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition())
            loop.quit();
    });
    if (condition())
        return true;
    poll.start(1);
    deadline.start(watchdog);
    loop.exec();
    return condition();
}

namespace detail {
// Counts the events this thread delivers, to any object.
class DeliveredEvents : public QObject {
public:
    DeliveredEvents() { QCoreApplication::instance()->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *) override
    {
        ++count;
        return false;
    }
};
} // namespace detail

// Spins the event loop until it has nothing left to deliver: a marker
// posted to it comes back with no other event delivered meanwhile (posted
// events of one priority arrive in the order they were posted, so all that
// was queued before the marker, and what that queued in turn, has run).
// Work on other threads is left to the caller's condition.
inline bool drainPostedEvents(std::chrono::milliseconds watchdog = kWatchdog)
{
    const QDeadlineTimer deadline(watchdog);
    detail::DeliveredEvents delivered;
    while (!deadline.hasExpired()) {
        auto arrived = std::make_shared<bool>(false);
        delivered.count = 0;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [arrived] { *arrived = true; }, Qt::QueuedConnection);
        while (!*arrived && !deadline.hasExpired())
            QCoreApplication::processEvents();
        // The marker itself is one delivery.
        if (*arrived && delivered.count <= 1)
            return true;
    }
    return false;
}

// Waits until `idle` holds and still holds once the event loop has nothing
// left to deliver, so that work which passes itself on through the event
// loop (a reply queued back, a deferred redraw) has finished rather than
// paused between two of its steps. For "nothing happened" checks, `idle`
// names what proves the work that could have done it is over.
template <typename Condition>
bool waitUntilSettled(Condition idle, std::chrono::milliseconds watchdog = kWatchdog)
{
    const QDeadlineTimer deadline(watchdog);
    const auto left = [&] { return std::chrono::milliseconds(std::max<qint64>(1, deadline.remainingTime())); };
    do {
        if (!waitUntil(idle, left()) || !drainPostedEvents(left()))
            return false;
    } while (!idle());
    return true;
}

} // namespace veltrano::test
