#pragma once
// Fire-and-forget coroutines. A QCoro task that nobody awaits loses its
// exception; every task started without an awaiter goes through spawn(),
// which awaits it and hands any failure to a reporter.
//
// The spawned coroutine runs on after spawn() returns, so it must own (or
// guard with QPointer) everything it touches: destroying a suspended task
// does not stop it.

#include <QCoroTask>
#include <QString>

#include <exception>
#include <functional>

namespace veltrano::async {

// Receives the failure of a spawned task. Called on the task's thread; an
// exception thrown by the reporter itself is logged and dropped.
using FailureReporter = std::function<void(std::exception_ptr)>;

// The failure's kind for logs: its type name, and for a network failure its
// kind and stage. Never the message, which may quote outside text.
QString failureKind(std::exception_ptr failure);

// The default reporter: one qWarning line naming the failure's kind.
void logFailure(std::exception_ptr failure);

namespace detail {
void deliverFailure(const FailureReporter &reporter, std::exception_ptr failure) noexcept;

template <typename T>
QCoro::Task<void> awaitAndReport(QCoro::Task<T> task, FailureReporter reporter)
{
    try {
        co_await std::move(task);
    } catch (...) {
        deliverFailure(reporter, std::current_exception());
    }
}
} // namespace detail

// Starts watching `task` (already running: QCoro tasks start eagerly) and
// returns at once. The result of a value task is discarded.
template <typename T>
void spawn(QCoro::Task<T> task, FailureReporter reporter = logFailure)
{
    // The returned task is dropped on purpose: its frame runs on and frees
    // itself when it ends.
    detail::awaitAndReport(std::move(task), std::move(reporter));
}

} // namespace veltrano::async
