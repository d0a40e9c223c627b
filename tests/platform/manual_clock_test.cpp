/*
 * Checks a test clock whose time moves only when advance() is called. Coroutines sleeping on it
 * wake in order of their due time, and only once control is back in the event loop, never inside
 * advance() itself. A second test shows runTask giving up on a task that never finishes by
 * throwing WatchdogExpired, while the abandoned task can still resume later.
 */
#include "support/manual_clock.h"
#include "support/async_test.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace veltrano {
namespace {

TEST(ManualClock, SleepersResumeOnlyWhenDueAndFromTheEventLoop)
{
    ManualClock clock;
    const QDateTime start = clock.now();
    std::vector<int> order;
    auto sleeper = [&](int id, std::chrono::milliseconds d) -> QCoro::Task<void> {
        co_await clock.sleep(d);
        order.push_back(id);
    };
    auto a = sleeper(1, 200ms);
    auto b = sleeper(2, 100ms);
    EXPECT_EQ(clock.pendingSleepers(), 2);

    clock.advance(99ms);
    // At 99ms neither sleeper is due, and 50ms of real waiting does not make one due.
    ASSERT_FALSE(test::waitUntil([&] { return !order.empty(); }, 50ms));
    clock.advance(1ms);
    EXPECT_TRUE(order.empty()) << "resumed inside advance()";
    ASSERT_TRUE(test::waitUntil([&] { return order.size() == 1; }));
    EXPECT_EQ(order, std::vector<int>{2});
    clock.advance(100ms);
    ASSERT_TRUE(test::waitUntil([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<int>{2, 1}));
    EXPECT_EQ(clock.now(), start.addMSecs(200));
    EXPECT_EQ(clock.pendingSleepers(), 0);
}

TEST(RunTask, WatchdogFiresOnAHungTask)
{
    ManualClock clock;
    bool finished = false;
    auto sleeper = [&]() -> QCoro::Task<void> {
        co_await clock.sleep(1s);
        finished = true;
    };
    EXPECT_THROW(test::runTask(sleeper(), 50ms), test::WatchdogExpired);
    // The abandoned task can still finish safely.
    clock.advance(1s);
    EXPECT_TRUE(test::waitUntil([&] { return finished; }));
}

} // namespace
} // namespace veltrano
