#pragma once
// The system clock with its wall time moved by a shift the test sets: rules
// that compare dates (how long something is kept) can be driven days ahead
// while timers, sleeps and elapsed times stay real, so real servers and
// their timeouts behave as usual.

#include "platform/clock.h"

#include <chrono>

namespace veltrano::test {

class ShiftedClock : public Clock {
public:
    QDateTime now() const override { return Clock::system().now().addSecs(_shift.count()); }
    std::int64_t monotonicMs() const override { return Clock::system().monotonicMs(); }
    QCoro::Task<void> sleep(std::chrono::milliseconds delay) override { return Clock::system().sleep(delay); }
    std::unique_ptr<ClockTimer> startTimer(std::chrono::milliseconds delay, std::function<void()> fire) override
    {
        return Clock::system().startTimer(delay, std::move(fire));
    }

    void shiftBy(std::chrono::seconds by) { _shift += by; }

private:
    std::chrono::seconds _shift{0};
};

} // namespace veltrano::test
