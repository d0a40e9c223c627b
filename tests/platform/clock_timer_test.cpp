#include "platform/clock.h"
#include "support/async_test.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace veltrano {
namespace {

TEST(ManualClockTimer, FiresWhenDueInDueOrderFromTheEventLoop)
{
    ManualClock clock;
    std::vector<int> fired;
    auto late = clock.startTimer(300ms, [&] { fired.push_back(3); });
    auto early = clock.startTimer(100ms, [&] { fired.push_back(1); });
    auto cancelled = clock.startTimer(200ms, [&] { fired.push_back(2); });
    EXPECT_EQ(clock.pendingTimers(), 3);
    EXPECT_EQ(clock.nextTimerIn(), 100ms);

    cancelled.reset();
    clock.advance(299ms);
    EXPECT_TRUE(fired.empty()) << "fired inside advance()";
    ASSERT_TRUE(test::waitUntil([&] { return fired.size() == 1; }));
    EXPECT_EQ(clock.nextTimerIn(), 1ms);
    clock.advance(1s);
    ASSERT_TRUE(test::waitUntil([&] { return fired.size() == 2; }));
    EXPECT_EQ(fired, (std::vector<int>{1, 3}));
    EXPECT_EQ(clock.pendingTimers(), 0);
    EXPECT_EQ(clock.nextTimerIn(), std::nullopt);
}

// A timer cancelled after it became due but before the event loop ran it,
// and a timer whose call destroys its own handle.
TEST(ManualClockTimer, CancellationAfterDueAndFromInsideTheCall)
{
    ManualClock clock;
    int fired = 0;
    auto due = clock.startTimer(0ms, [&] { ++fired; });
    due.reset();
    std::unique_ptr<ClockTimer> self;
    self = clock.startTimer(0ms, [&] {
        self.reset();
        ++fired;
    });
    ASSERT_TRUE(test::waitUntil([&] { return fired == 1; }));
    EXPECT_FALSE(test::waitUntil([&] { return fired > 1; }, 30ms));
    EXPECT_EQ(self, nullptr);
}

TEST(SystemClockTimer, ZeroDelayFiresOnALaterTurnAndCancellationHolds)
{
    Clock &clock = Clock::system();
    int fired = 0;
    std::unique_ptr<ClockTimer> self;
    self = clock.startTimer(0ms, [&] {
        self.reset();
        ++fired;
    });
    EXPECT_EQ(fired, 0) << "fired inside startTimer()";
    auto cancelled = clock.startTimer(1ms, [&] { fired += 10; });
    cancelled.reset();
    ASSERT_TRUE(test::waitUntil([&] { return fired == 1; }));
    EXPECT_FALSE(test::waitUntil([&] { return fired != 1; }, 30ms));
}

} // namespace
} // namespace veltrano
