/*
 * Tests a one-shot result that many coroutines can await. Each copy of SharedOutcome passed to
 * awaitOutcome reaches the same result, and the producer sets either a value or a failure. Waiters
 * resume later from the event loop rather than inside the setter, and a waiter that arrives after
 * the result exists gets it without suspending.
 */
#include "core/async/shared_outcome.h"

#include "core/errors.h"
#include "support/async_test.h"

#include <QTimer>

#include <gtest/gtest.h>

namespace veltrano::async {
namespace {

QCoro::Task<QString> awaitOutcome(SharedOutcome<QString> outcome, int *resumed)
{
    QString value = co_await outcome;
    ++*resumed;
    co_return value;
}

TEST(SharedOutcome, EveryWaiterGetsTheValueFromTheEventLoop)
{
    SharedOutcome<QString> outcome;
    int resumed = 0;
    auto first = awaitOutcome(outcome, &resumed);
    auto second = awaitOutcome(outcome, &resumed);
    outcome.setValue(QStringLiteral("done"));
    // Both tasks are suspended here, and setValue has not run either of them.
    EXPECT_EQ(resumed, 0); // not inside the producer's call
    EXPECT_EQ(test::runTask(std::move(first)), "done");
    EXPECT_EQ(test::runTask(std::move(second)), "done");
    // A late waiter does not suspend.
    EXPECT_EQ(test::runTask(awaitOutcome(outcome, &resumed)), "done");
    EXPECT_EQ(resumed, 3);
}

TEST(SharedOutcome, EveryWaiterGetsTheSameFailure)
{
    SharedOutcome<QString> outcome;
    int resumed = 0;
    auto first = awaitOutcome(outcome, &resumed);
    auto second = awaitOutcome(outcome, &resumed);
    // The failure comes from a zero-delay timer so that both tasks are already suspended when it
    // arrives; the lambda's copy of outcome reaches the waiters' state.
    QTimer::singleShot(0, [outcome]() mutable {
        outcome.setFailure(std::make_exception_ptr(StateError(QStringLiteral("no"))));
    });
    EXPECT_THROW(test::runTask(std::move(first)), StateError);
    EXPECT_THROW(test::runTask(std::move(second)), StateError);
    EXPECT_THROW(test::runTask(awaitOutcome(outcome, &resumed)), StateError);
    // co_await rethrows before ++*resumed runs, so the counter stays zero for all three waiters.
    EXPECT_EQ(resumed, 0);
}

} // namespace
} // namespace veltrano::async
