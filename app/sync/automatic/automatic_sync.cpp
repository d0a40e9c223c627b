/*
 * Implements the AutomaticSync scheduler. The flag setters funnel into update, which either asks
 * for an immediate run or cancels the timer and reports paused. Timers come from the Clock and
 * hold only a weak pointer, so a pending timer never keeps the scheduler alive. When a timer
 * fires, fire asks the owner's test and spawns run with a shared pointer to the scheduler. run
 * reports states, chooses the next delay and schedules it. suspend and dispose wait on the shared
 * outcome stored in _running.
 */
#include "sync/automatic/automatic_sync.h"

#include "core/async/spawn.h"
#include "data/gate/sync_operation_failures.h"

#include <algorithm>

namespace veltrano {

QString automaticSyncStateText(AutomaticSyncState state)
{
    switch (state) {
    case AutomaticSyncState::paused:
        return QStringLiteral("AutomaticSyncState.paused");
    case AutomaticSyncState::syncing:
        return QStringLiteral("AutomaticSyncState.syncing");
    case AutomaticSyncState::idle:
        return QStringLiteral("AutomaticSyncState.idle");
    case AutomaticSyncState::unpaired:
        return QStringLiteral("AutomaticSyncState.unpaired");
    case AutomaticSyncState::retrying:
        return QStringLiteral("AutomaticSyncState.retrying");
    }
    // Reached only for a value outside the enumerators, which gives an empty text.
    return {};
}

std::shared_ptr<AutomaticSync> AutomaticSync::create(Clock &clock, Job job, CanRun canRun, OnState onState,
                                                     std::chrono::milliseconds interval, Delays delays)
{
    // make_shared cannot reach the private constructor; shared ownership is needed for
    // weak_from_this and shared_from_this.
    return std::shared_ptr<AutomaticSync>(
        new AutomaticSync(clock, std::move(job), std::move(canRun), std::move(onState), interval, delays));
}

AutomaticSync::AutomaticSync(Clock &clock, Job job, CanRun canRun, OnState onState, std::chrono::milliseconds interval,
                             Delays delays)
    : _clock(clock), _job(std::move(job)), _canRun(std::move(canRun)), _onState(std::move(onState)),
      _interval(interval), _delays(delays)
{
}

void AutomaticSync::setActive(bool active)
{
    // Repeating the current value neither reschedules nor reports.
    if (active == _active)
        return;
    _active = active;
    update();
}

void AutomaticSync::setEnabled(bool enabled)
{
    if (enabled == _enabled)
        return;
    _enabled = enabled;
    update();
}

void AutomaticSync::update()
{
    if (_disposed)
        return;
    // Becoming able to schedule starts a run on the next turn of the event loop; any other change
    // cancels the timer and reports paused.
    if (canSchedule()) {
        request(true);
        return;
    }
    cancelTimer();
    report(AutomaticSyncState::paused);
}

void AutomaticSync::request(bool immediate)
{
    if (!canSchedule() || _disposed)
        return;
    if (_running) {
        _rerunRequested = true;
        return;
    }
    // During a back-off (failures counted and a timer pending) a plain request keeps that timer.
    // For example, a 60 s back-off after two failures is not cut to busyRetry.
    if (_failures > 0 && _timer && !immediate)
        return;
    // Each call restarts the timer, so in a burst of requests only the last one's busyRetry wait
    // counts.
    schedule(immediate ? std::chrono::milliseconds(0) : _delays.busyRetry);
}

void AutomaticSync::pause()
{
    _paused = true;
    cancelTimer();
}

void AutomaticSync::resume(bool immediate)
{
    _paused = false;
    if (immediate) {
        update();
        return;
    }
    // The timer may start beside a run in progress; fire then turns it into a rerun request.
    if (_active && _enabled && !_disposed)
        schedule(_rerunRequested ? _delays.busyRetry : _interval);
}

QCoro::Task<void> AutomaticSync::suspend()
{
    pause();
    auto running = waitForRun();
    co_await std::move(running);
}

QCoro::Task<void> AutomaticSync::dispose()
{
    _disposed = true;
    cancelTimer();
    auto running = waitForRun();
    co_await std::move(running);
}

// Touches nothing of the scheduler after its wait: the scheduler may be gone
// by the time the run's end resumes it.
QCoro::Task<void> AutomaticSync::waitForRun()
{
    if (!_running)
        co_return;
    // The outcome is copied first, so the wait does not depend on _running or on the scheduler
    // afterwards.
    const async::SharedOutcome<bool> end = *_running;
    co_await end;
}

void AutomaticSync::schedule(std::chrono::milliseconds delay)
{
    cancelTimer();
    if (!canSchedule() || _disposed)
        return;
    // Replacing _timer destroys the previous timer, which cancels its call.
    _timer = _clock.startTimer(delay, [weak = weak_from_this()] {
        if (const auto self = weak.lock())
            self->fire();
    });
}

void AutomaticSync::fire()
{
    // The timer is destroyed from inside its own callback, which the Clock's timer allows.
    cancelTimer();
    if (!canSchedule() || _disposed)
        return;
    if (_running) {
        // A timer started beside a run (resume without immediate): the run's
        // end schedules the next one.
        _rerunRequested = true;
        return;
    }
    bool mayRun = false;
    try {
        mayRun = _canRun();
    } catch (...) {
        // A test that cannot answer counts as "not now".
    }
    // A refusal, or a test that throws, retries after busyRetry without counting as a failure.
    if (!mayRun) {
        schedule(_delays.busyRetry);
        return;
    }
    // Set before spawning, so isRunning and waitForRun see the run at once.
    _running.emplace();
    async::spawn(run(shared_from_this()));
}

std::chrono::milliseconds AutomaticSync::backoff(int earlierFailures) const
{
    // With base 15 s: 0 earlier failures give 15 s, 1 gives 30 s, 4 gives 240 s, and 5 gives 480
    // s, clamped to the 300 s limit. Capping the exponent at 10 keeps the shift small.
    const int exponent = std::clamp(earlierFailures, 0, 10);
    const std::int64_t delay = std::int64_t(_delays.backoffBase.count()) << exponent;
    return std::chrono::milliseconds(std::clamp<std::int64_t>(delay, 0, _delays.backoffLimit.count()));
}

// `self` keeps the scheduler alive until the run has ended, also when its
// owner lets go of it meanwhile.
QCoro::Task<void> AutomaticSync::run(std::shared_ptr<AutomaticSync> self)
{
    const async::SharedOutcome<bool> end = *_running;
    // Its destructor runs on every exit, the rethrow below included: it clears _running and
    // resolves the outcome, waking suspend and dispose.
    struct EndOfRun {
        AutomaticSync &sync;
        async::SharedOutcome<bool> end;
        ~EndOfRun()
        {
            sync._running.reset();
            end.setValue(true);
        }
    } endOfRun{*this, end};

    // Cleared at the start, so only requests made during this run ask for an early next one.
    _rerunRequested = false;
    report(AutomaticSyncState::syncing);

    std::optional<AutomaticSyncState> state;
    std::exception_ptr failure;
    bool succeeded = false;
    std::chrono::milliseconds next = _interval;
    try {
        auto job = _job();
        const bool done = co_await std::move(job);
        _failures = 0;
        succeeded = true;
        state = done ? AutomaticSyncState::idle : AutomaticSyncState::unpaired;
    } catch (const SyncOperationBusy &) {
        state = AutomaticSyncState::idle;
        next = _delays.busyRetry;
    } catch (...) {
        failure = std::current_exception();
        next = backoff(_failures++);
        state = AutomaticSyncState::retrying;
    }
    // Each later state is reported as paused when the scheduler can no
    // longer schedule; a run ended by dispose() reports nothing.
    if (!canSchedule())
        state = AutomaticSyncState::paused;
    try {
        if (!_disposed)
            report(*state, failure);
    } catch (...) {
        schedule(next);
        throw;
    }
    // A request during a successful run asks for the next one soon; it never
    // shortens a back-off.
    if (succeeded && _rerunRequested)
        next = _delays.busyRetry;
    // Does nothing when the scheduler cannot schedule or is disposed, so a paused or disposed
    // scheduler stays idle.
    schedule(next);
}

void AutomaticSync::report(AutomaticSyncState state, std::exception_ptr failure) const
{
    if (_onState)
        _onState(state, std::move(failure));
}

} // namespace veltrano
