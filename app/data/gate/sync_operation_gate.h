#pragma once
// Lets one operation at a time, across all processes of the user, do work
// that changes shared stores or mailboxes (mail checks, synchronisation,
// background runs, notification actions, sign-ins of one identity).
//
// The gate of a database is an exclusive SQLite transaction on the side file
// "<database, resolved through symbolic links>.operation-lock". It is never
// committed: the file only carries the lock, and closing the connection
// frees it, also when the holding process dies. Every acquire opens its own
// connection with a busy timeout of 0, so a holder in another process, or in
// another flow of this process, makes the run fail at once. A gate without a
// lock file (for ":memory:", or inProcess()) excludes only within this
// process, through a busy flag. Nothing stays open between runs.
//
// Re-entrancy is per asynchronous flow, carried by FlowContext (see
// flow_context.h). run() hands the computation a child context holding this
// gate; a run given that context (through this gate object or any other for
// the same database) starts at once without locking, and the gate is
// released once, when the outermost run of the flow ends. A run given any
// other context, or none, is refused like another process.
//
//   auto gate = SyncOperationGate::forDatabase(storePath);
//   co_await gate.run(flow, [&](FlowContext held) -> QCoro::Task<void> {
//       co_await syncDrafts(held);   // may itself call gate.run(held, ...)
//   });
//
// A nested run that is handed the outer `flow` instead of `held` is an
// unrelated flow and fails with SyncOperationBusy (or waits in vain).
//
// Copies of a gate are the same gate. The Clock must outlive every run.

#include "platform/clock.h"
#include "data/gate/flow_context.h"
#include "data/gate/operation_lease.h"
#include "data/gate/sync_operation_failures.h"

#include <QCoroTask>
#include <QString>

#include <atomic>
#include <chrono>
#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace veltrano {

namespace detail {
template <typename T> struct IsQCoroTask : std::false_type {};
template <typename T> struct IsQCoroTask<QCoro::Task<T>> : std::true_type {};
} // namespace detail

// Work run under a gate: receives the flow context that holds the gate and
// returns a task. It must pass that context on to whatever may enter a gate.
template <typename F>
concept GateComputation = std::invocable<F &, FlowContext>
    && detail::IsQCoroTask<std::invoke_result_t<F &, FlowContext>>::value;

class SyncOperationGate {
public:
    // Asked before every attempt to take a busy gate; false ends the run
    // with SyncOperationInterrupted. Empty means: do not wait.
    using WaitCondition = std::function<bool()>;

    static constexpr std::chrono::milliseconds retryInterval{100};

    // The gate of an existing database file (callers create it first: its
    // path is resolved through symbolic links so every alias shares one
    // lock). ":memory:" gives an in-process gate. Throws ArgumentError when
    // the file does not exist.
    static SyncOperationGate forDatabase(const QString &databasePath, Clock &clock = Clock::system());
    // A gate without a database: excludes other flows of this process only.
    static SyncOperationGate inProcess(Clock &clock = Clock::system());

    // The lock file, or nothing for an in-process gate.
    const std::optional<QString> &lockPath() const noexcept { return _lockPath; }

    // Runs `computation` under the gate and returns its result. A computation
    // failure passes through unchanged after the gate is released. Fails with
    // SyncOperationBusy when the gate is held elsewhere, or, with a
    // `waitWhile`, retries every 100 ms while it returns true and then fails
    // with SyncOperationInterrupted. Other failures to take the lock (SQLite
    // errors) pass through at once.
    template <GateComputation Computation>
    std::invoke_result_t<Computation &, FlowContext> run(FlowContext flow, Computation computation,
                                                         WaitCondition waitWhile = {}) const
    {
        // The task keeps its own copy of the gate, so a temporary gate or one
        // dropped by its owner stays valid while the run is suspended.
        return runUnder(*this, std::move(flow), std::move(computation), std::move(waitWhile));
    }

private:
    // One holder of a lease for the length of one run: closes it on
    // destruction, whether the computation returned, failed or was dropped.
    class Hold {
    public:
        Hold(FlowContext context, std::shared_ptr<OperationLease> lease) noexcept;
        Hold(Hold &&other) noexcept;
        Hold &operator=(Hold &&) = delete;
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;
        ~Hold();
        const FlowContext &context() const noexcept { return _context; }

    private:
        FlowContext _context;
        std::shared_ptr<OperationLease> _lease;
    };

    SyncOperationGate(std::optional<QString> lockPath, Clock &clock);

    FlowContext::Key leaseKey() const;
    std::shared_ptr<OperationLease> acquire() const;
    QCoro::Task<Hold> enter(FlowContext flow, WaitCondition waitWhile) const;

    template <typename Computation>
    static std::invoke_result_t<Computation &, FlowContext> runUnder(SyncOperationGate gate, FlowContext flow,
                                                                   Computation computation, WaitCondition waitWhile)
    {
        // Locals die before the task completes, so the lease is released
        // before the caller sees the result or the failure.
        const Hold hold = co_await gate.enter(std::move(flow), std::move(waitWhile));
        co_return co_await std::invoke(computation, FlowContext(hold.context()));
    }

    std::optional<QString> _lockPath;
    std::shared_ptr<std::atomic<bool>> _busy;
    Clock *_clock;
};

} // namespace veltrano
