/*
 * Drives AutomaticSync on a manual clock with a scripted job, a can-run predicate and a state
 * reporter that keeps each state as a short word, with any failure message appended. Tests arm the
 * scheduler with setActive or request, advance the clock exactly to the next timer, wait for the
 * run count and reported states, then check the delay of the next timer. They cover back-off from
 * 15 s doubling to a 300 s cap, the 1 s busy retry, request coalescing, pause, resume and
 * activity, and dispose and suspend during a held run. A last test checks that with real timers
 * runs start only from the event loop.
 */
#include "sync/automatic/automatic_sync.h"

#include "core/async/shared_outcome.h"
#include "core/errors.h"
#include "data/gate/sync_operation_failures.h"
#include "support/async_test.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

#include <deque>

using namespace std::chrono_literals;

namespace veltrano {
namespace {

// Script steps: done returns true, unpaired returns false, fail throws StateError, busy throws
// SyncOperationBusy.
enum class Outcome { done, unpaired, fail, busy };

// A scheduler on the manual clock whose job follows a script of outcomes
// (done when the script is empty) and, while `hold` is set, waits for it.
class AutomaticSyncTest : public ::testing::Test {
protected:
    // Every scheduler shares this fixture's clock, script, hold, canRun flag, run counter and
    // state list; the interval defaults to 60 s.
    std::shared_ptr<AutomaticSync> make(std::chrono::milliseconds interval = 60s)
    {
        return AutomaticSync::create(
            clock,
            [this]() -> QCoro::Task<bool> {
                ++runs;
                if (hold) {
                    // The job awaits its own copy of the held outcome, so a test may reset hold
                    // once it has set the value without ending the wait early.
                    const async::SharedOutcome<bool> released = *hold;
                    co_await released;
                }
                const Outcome next = script.empty() ? Outcome::done : script.front();
                if (!script.empty())
                    script.pop_front();
                if (next == Outcome::fail)
                    throw StateError(QStringLiteral("Run %1 failed.").arg(runs));
                if (next == Outcome::busy)
                    throw SyncOperationBusy();
                co_return next == Outcome::done;
            },
            [this] { return canRun; },
            [this](AutomaticSyncState state, std::exception_ptr failure) {
                // Drops a fixed 19-character prefix from the state text so states compare as bare
                // words such as idle or retrying.
                QString text = automaticSyncStateText(state).mid(19);
                if (failure) {
                    try {
                        std::rethrow_exception(failure);
                    } catch (const Failure &f) {
                        text += QStringLiteral(": ") + f.message();
                    }
                }
                states.push_back(text);
            },
            interval);
    }

    // Waits until the scheduler has reported `count` states in all.
    void waitForStates(std::size_t count)
    {
        // An ASSERT inside a helper returns only from the helper, so the calling test keeps
        // running after a timeout.
        ASSERT_TRUE(test::waitUntil([&] { return states.size() >= count; })) << states.size() << " states";
    }
    void advanceToRun(int run)
    {
        // Jumps the clock exactly to the earliest timer, then waits for the job's counter to reach
        // the given run.
        clock.advance(*clock.nextTimerIn());
        ASSERT_TRUE(test::waitUntil([&] { return runs >= run; }));
    }

    ManualClock clock;
    std::deque<Outcome> script;
    // While set, each run blocks at its start until the test sets a value.
    std::optional<async::SharedOutcome<bool>> hold;
    // Read by the scheduler's predicate; when false, a due run is skipped.
    bool canRun = true;
    int runs = 0;
    std::vector<QString> states;
};

TEST_F(AutomaticSyncTest, FailuresBackOffByDoublingUpToTheLimitAndOneSuccessResets)
{
    auto sync = make();
    script = {Outcome::fail, Outcome::fail, Outcome::fail, Outcome::fail,
              Outcome::fail, Outcome::fail, Outcome::fail, Outcome::done};
    // A request on an inactive scheduler arms no timer.
    sync->request();
    EXPECT_EQ(clock.pendingTimers(), 0) << "a new scheduler is inactive";
    // Activation arms a 0 ms timer instead of running inside the call.
    sync->setActive(true);
    EXPECT_EQ(runs, 0) << "ran inside setActive";
    EXPECT_EQ(clock.nextTimerIn(), 0ms);

    // Each failure doubles the wait from 15 s until it reaches the 300 s cap, and the seventh
    // failure stays at 300 s.
    const std::chrono::milliseconds waits[] = {15s, 30s, 60s, 120s, 240s, 300s, 300s};
    for (int failure = 1; failure <= 7; ++failure) {
        advanceToRun(failure);
        // Each run reports two states, syncing and then its outcome, so after n runs 2n states are
        // expected.
        waitForStates(std::size_t(2 * failure));
        EXPECT_EQ(states.back(), QStringLiteral("retrying: Run %1 failed.").arg(failure));
        EXPECT_EQ(clock.nextTimerIn(), waits[failure - 1]) << "after failure " << failure;
    }
    // The eighth run succeeds, which resets the failure count to zero and returns the timer to the
    // 60 s interval.
    advanceToRun(8);
    waitForStates(16);
    EXPECT_EQ(states.back(), "idle");
    EXPECT_EQ(clock.nextTimerIn(), 60s);
    EXPECT_EQ(sync->failures(), 0);
}

TEST_F(AutomaticSyncTest, BusyGateRetriesAfterOneSecondWithoutRaisingTheBackoff)
{
    auto sync = make();
    script = {Outcome::fail, Outcome::busy, Outcome::busy, Outcome::fail, Outcome::unpaired};
    sync->setActive(true);
    advanceToRun(1);
    waitForStates(2);
    EXPECT_EQ(clock.nextTimerIn(), 15s);
    advanceToRun(2);
    waitForStates(4);
    EXPECT_EQ(states.back(), "idle");
    EXPECT_EQ(clock.nextTimerIn(), 1s);
    advanceToRun(3);
    waitForStates(6);
    EXPECT_EQ(clock.nextTimerIn(), 1s);
    // The failure after two busy runs waits 30 s, the second step, so busy runs neither raised nor
    // reset the count left by the first failure.
    advanceToRun(4);
    waitForStates(8);
    EXPECT_EQ(clock.nextTimerIn(), 30s) << "busy runs counted as failures";
    advanceToRun(5);
    waitForStates(10);
    // Unpaired is not a failure; it reports unpaired and returns to the interval.
    EXPECT_EQ(states.back(), "unpaired");
    EXPECT_EQ(clock.nextTimerIn(), 60s);
}

TEST_F(AutomaticSyncTest, RequestsDuringBackoffAndDuringARun)
{
    auto sync = make();
    script = {Outcome::fail, Outcome::fail};
    sync->setActive(true);
    advanceToRun(1);
    waitForStates(2);
    // A plain request during back-off leaves the 15 s timer in place.
    sync->request();
    EXPECT_EQ(clock.nextTimerIn(), 15s) << "a plain request cut the back-off short";
    // An immediate request replaces the back-off timer with a 0 ms one.
    sync->request(true);
    EXPECT_EQ(clock.nextTimerIn(), 0ms);
    advanceToRun(2);
    waitForStates(4);
    // The immediate run's failure still advances the count, so the next wait is 30 s.
    EXPECT_EQ(clock.nextTimerIn(), 30s) << "the failed immediate run takes the next step";

    // A request while a run is in progress: the next run follows 1 s after
    // a successful run instead of the interval.
    hold.emplace();
    sync->request(true);
    advanceToRun(3);
    // A request during a run arms nothing but is remembered: after the run succeeds, the next
    // timer is 1 s rather than the interval.
    sync->request();
    EXPECT_EQ(clock.pendingTimers(), 0) << "a request during a run started a timer";
    hold->setValue(true);
    hold.reset();
    waitForStates(6);
    EXPECT_EQ(states.back(), "idle");
    EXPECT_EQ(clock.nextTimerIn(), 1s);
    advanceToRun(4);
    waitForStates(8);
    EXPECT_EQ(clock.nextTimerIn(), 60s);

    // A burst of plain requests gives one run, 1 s after the last.
    sync->request();
    // At 900 ms a second request restarts the 1 s delay instead of leaving 100 ms, and the two
    // requests yield a single run.
    clock.advance(900ms);
    sync->request();
    EXPECT_EQ(clock.nextTimerIn(), 1s);
    advanceToRun(5);
    EXPECT_FALSE(test::waitUntil([&] { return runs > 5; }, 30ms));
}

TEST_F(AutomaticSyncTest, PauseResumeAndActivity)
{
    auto sync = make();
    // Resume on an inactive scheduler reports paused, and setActive(false) on an already inactive
    // one reports nothing.
    sync->pause();
    sync->resume();
    EXPECT_EQ(states, std::vector<QString>{"paused"}) << "resume on an inactive scheduler reports paused";
    sync->setActive(false);
    EXPECT_EQ(states.size(), 1u) << "an unchanged value reported";

    sync->setActive(true);
    advanceToRun(1);
    waitForStates(3);
    // Pause clears the pending timer without reporting another state.
    sync->pause();
    EXPECT_EQ(clock.pendingTimers(), 0);
    EXPECT_EQ(states.size(), 3u) << "pause reported";
    // resume(false) re-arms the regular interval without an immediate run.
    sync->resume(false);
    EXPECT_EQ(clock.nextTimerIn(), 60s);

    // A refused test is silent and asks again 1 s later.
    canRun = false;
    // When the predicate refuses at the due time, no run and no state happen, and a 1 s timer asks
    // again.
    clock.advance(60s);
    ASSERT_TRUE(test::waitUntil([&] { return clock.nextTimerIn() == 1s; }));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(states.size(), 3u);
    canRun = true;
    advanceToRun(2);

    // Deactivated during a run: the run completes, reports paused, and
    // leaves no timer.
    waitForStates(5);
    hold.emplace();
    sync->request(true);
    advanceToRun(3);
    // Deactivating mid-run reports paused at once. When the run then finishes it reports paused
    // rather than idle and arms no timer, which brings the count to eight.
    sync->setActive(false);
    EXPECT_EQ(states.back(), "paused");
    hold->setValue(true);
    waitForStates(8);
    EXPECT_EQ(states.back(), "paused");
    EXPECT_EQ(clock.pendingTimers(), 0);

    // With the scheduler disabled, activation neither runs nor arms a timer.
    sync->setEnabled(false);
    sync->setActive(true);
    EXPECT_EQ(states.back(), "paused");
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST_F(AutomaticSyncTest, DisposeDuringARunReportsNothingAndEndsWithTheRun)
{
    auto sync = make();
    hold.emplace();
    sync->setActive(true);
    advanceToRun(1);
    waitForStates(1);

    bool disposed = false;
    // The coroutine takes the scheduler and flag as parameters, not captures, because the
    // temporary lambda is destroyed while the coroutine frame lives on.
    auto disposal = [](AutomaticSync &sync, bool &disposed) -> QCoro::Task<void> {
        auto task = sync.dispose();
        co_await std::move(task);
        disposed = true;
    }(*sync, disposed);
    std::weak_ptr<AutomaticSync> weak = sync;
    // After the test drops its only strong reference, the scheduler must stay alive while the held
    // run and disposal are pending.
    sync.reset();
    EXPECT_FALSE(weak.expired()) << "the run no longer keeps its scheduler";
    // Dispose waits for the held run and does not finish early.
    EXPECT_FALSE(test::waitUntil([&] { return disposed; }, 30ms));

    hold->setValue(true);
    ASSERT_TRUE(test::waitUntil([&] { return disposed; }));
    // After dispose, the finishing run reports nothing beyond its first syncing state.
    EXPECT_EQ(states, std::vector<QString>{"syncing"});
    EXPECT_EQ(clock.pendingTimers(), 0);
    // Once disposal completes, nothing keeps the scheduler alive.
    EXPECT_TRUE(weak.expired());
}

// suspend waits for the held run, reports paused and arms no timer; resume lets the next run
// happen again.
TEST_F(AutomaticSyncTest, SuspendWaitsForTheRunAndHoldsTheNext)
{
    auto sync = make();
    hold.emplace();
    sync->setActive(true);
    advanceToRun(1);
    bool suspended = false;
    auto suspension = [](AutomaticSync &sync, bool &suspended) -> QCoro::Task<void> {
        auto task = sync.suspend();
        co_await std::move(task);
        suspended = true;
    }(*sync, suspended);
    hold->setValue(true);
    ASSERT_TRUE(test::waitUntil([&] { return suspended; }));
    EXPECT_EQ(states.back(), "paused");
    EXPECT_EQ(clock.pendingTimers(), 0);
    sync->resume();
    advanceToRun(2);
}

// With the system clock: an immediate request and a first activation run
// on a later turn of the event loop, never inside the call.
TEST(AutomaticSyncOnRealTimers, RunsComeFromTheEventLoop)
{
    int runs = 0;
    std::vector<AutomaticSyncState> states;
    auto sync = AutomaticSync::create(
        Clock::system(),
        [&]() -> QCoro::Task<bool> {
            ++runs;
            co_return true;
        },
        [] { return true; }, [&](AutomaticSyncState state, std::exception_ptr) { states.push_back(state); }, 60s);
    sync->setActive(true);
    // With the system clock, activation still schedules work on a later event-loop turn.
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(states.empty());
    ASSERT_TRUE(test::waitUntil([&] { return states.size() == 2; }));
    EXPECT_EQ(states, (std::vector{AutomaticSyncState::syncing, AutomaticSyncState::idle}));
    sync->request(true);
    // The immediate request has not run inside the call.
    EXPECT_EQ(runs, 1);
    ASSERT_TRUE(test::waitUntil([&] { return runs == 2; }));
    // Disposes before the locals captured by reference in the job and reporter go out of scope.
    test::runTask(sync->dispose());
}

} // namespace
} // namespace veltrano
