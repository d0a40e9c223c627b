#pragma once
// Time as the application sees it. Production code never reads the system
// clock or starts a timer directly, so tests can drive time-dependent rules.

#include "platform/clock_alarm.h"

#include <QCoroTask>
#include <QDateTime>

#include <chrono>
#include <memory>

namespace veltrano {

class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
    // Monotonic milliseconds, for elapsed-time measurements.
    virtual std::int64_t monotonicMs() const = 0;
    // Resumes after the delay (on the event loop).
    virtual QCoro::Task<void> sleep(std::chrono::milliseconds delay) = 0;
    // An alarm that rings (from the event loop) once `delay` has passed,
    // unless it is destroyed first.
    virtual std::unique_ptr<ClockAlarm> alarm(std::chrono::milliseconds delay) = 0;

    static Clock &system();
};

} // namespace veltrano
