#pragma once
// A foreground periodic job: runs its owner's job again after a fixed
// interval when it succeeds, after a growing back-off when it fails, after a
// short wait when the operation gate is busy or the owner's test says "not
// now", and soon when the owner asks. Two runs of one scheduler never
// overlap. It knows nothing of mail: the job, the test and the reaction to
// state changes come from the owner.
//
// Flags: active (the owner wants runs), enabled (the owner's switch),
// paused (a modal flow holds runs back), disposed (terminal). The scheduler
// "can schedule" while active, enabled and not paused.
//
// Invariants:
// - Runs start only from the timer, so never inside a call of the owner;
//   while the scheduler can schedule there is always a pending timer or a
//   run in progress.
// - A run that ends while the scheduler cannot schedule starts no timer.
// - After dispose() no timer is started and nothing is reported.
// - A failed run counts towards the back-off: base × 2^n (n = earlier
//   failures in a row, at most 10), at most the limit; SyncOperationBusy
//   does not count and retries after busyRetry.
//
// Ownership: build it with create() and hold the shared pointer. A run in
// progress keeps the scheduler alive until it ends, so an owner may drop its
// pointer (after dispose()) while its job still runs. Timers run on the
// injectable Clock, which must outlive the scheduler.

#include "core/async/shared_outcome.h"
#include "platform/clock.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace veltrano {

enum class AutomaticSyncState { paused, syncing, idle, unpaired, retrying };

// "AutomaticSyncState." followed by the state's name.
QString automaticSyncStateText(AutomaticSyncState state);

struct AutomaticSyncDelays {
    std::chrono::milliseconds busyRetry{1'000};
    std::chrono::milliseconds backoffBase{15'000};
    std::chrono::milliseconds backoffLimit{300'000};
};

class AutomaticSync : public std::enable_shared_from_this<AutomaticSync> {
public:
    // True: done; false: nothing could be synchronised (state unpaired); a
    // thrown failure: the run failed.
    using Job = std::function<QCoro::Task<bool>()>;
    // Asked just before each run; false: not now (retried after busyRetry).
    using CanRun = std::function<bool()>;
    // Every state change; the failure is set only when a run failed.
    using OnState = std::function<void(AutomaticSyncState, std::exception_ptr)>;

    using Delays = AutomaticSyncDelays;

    // Inactive until setActive(true).
    static std::shared_ptr<AutomaticSync> create(Clock &clock, Job job, CanRun canRun, OnState onState,
                                                 std::chrono::milliseconds interval, Delays delays = {});
    AutomaticSync(const AutomaticSync &) = delete;
    AutomaticSync &operator=(const AutomaticSync &) = delete;

    void setActive(bool active);
    void setEnabled(bool enabled);
    // A run soon (after busyRetry; a burst of requests gives one run after
    // the last) or, immediate, on the next turn of the event loop. A plain
    // request does not cut a back-off short.
    void request(bool immediate = false);
    // Holds runs back; cancels the pending timer; reports nothing.
    void pause();
    // Releases the hold: immediate re-evaluates at once; otherwise the next
    // run waits a normal interval (busyRetry when a rerun was requested).
    void resume(bool immediate = true);
    // pause(), then waits for the run in progress, if any.
    QCoro::Task<void> suspend();
    // Terminal: cancels the timer, reports nothing more, and waits for the
    // run in progress, if any.
    QCoro::Task<void> dispose();

    bool isActive() const { return _active; }
    bool isEnabled() const { return _enabled; }
    bool isPaused() const { return _paused; }
    bool isDisposed() const { return _disposed; }
    bool isRunning() const { return _running.has_value(); }
    bool hasPendingRun() const { return _timer != nullptr; }
    int failures() const { return _failures; }

private:
    AutomaticSync(Clock &clock, Job job, CanRun canRun, OnState onState, std::chrono::milliseconds interval,
                  Delays delays);

    bool canSchedule() const { return _active && _enabled && !_paused; }
    void update();
    void schedule(std::chrono::milliseconds delay);
    void cancelTimer() { _timer.reset(); }
    void fire();
    QCoro::Task<void> run(std::shared_ptr<AutomaticSync> self);
    std::chrono::milliseconds backoff(int earlierFailures) const;
    void report(AutomaticSyncState state, std::exception_ptr failure = nullptr) const;
    QCoro::Task<void> waitForRun();

    Clock &_clock;
    Job _job;
    CanRun _canRun;
    OnState _onState;
    std::chrono::milliseconds _interval;
    Delays _delays;

    std::unique_ptr<ClockTimer> _timer;
    // Set while a run is in progress; set to its end when the run ends.
    std::optional<async::SharedOutcome<bool>> _running;
    bool _active = false;
    bool _enabled = true;
    bool _paused = false;
    bool _disposed = false;
    bool _rerunRequested = false;
    int _failures = 0;
};

} // namespace veltrano
