#pragma once
// Time as the application sees it. Production code never reads the system
// clock or starts a timer directly, so tests can drive time-dependent rules.

#include "platform/clock_alarm.h"

#include <QCoroTask>
#include <QDateTime>

#include <chrono>
#include <functional>
#include <memory>

namespace veltrano {

// A pending one-shot timer of a Clock. Destroying it cancels the call, also
// from inside the call itself.
class ClockTimer {
public:
    virtual ~ClockTimer() = default;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
    // Monotonic milliseconds, for elapsed-time measurements.
    virtual std::int64_t monotonicMs() const = 0;
    // Resumes after the delay (on the event loop).
    virtual QCoro::Task<void> sleep(std::chrono::milliseconds delay) = 0;
    // Calls `fire` once from the event loop after the delay (never inside
    // this call, also for a zero delay) unless the timer is destroyed first.
    // Unlike an abandoned sleep(), a cancelled timer leaves nothing behind.
    virtual std::unique_ptr<ClockTimer> startTimer(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
    // An alarm that rings (from the event loop) once `delay` has passed,
    // unless it is destroyed first: a timer whose call rings it.
    std::unique_ptr<ClockAlarm> alarm(std::chrono::milliseconds delay);

    static Clock &system();
};

} // namespace veltrano
