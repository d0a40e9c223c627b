#include "platform/clock.h"

#include <QCoroTimer>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

namespace veltrano {

ClockAlarm::~ClockAlarm() = default;

void ClockAlarm::setTimer(std::unique_ptr<ClockTimer> timer) { _timer = std::move(timer); }

std::unique_ptr<ClockAlarm> Clock::alarm(std::chrono::milliseconds delay)
{
    auto alarm = std::make_unique<ClockAlarm>();
    ClockAlarm *raw = alarm.get();
    // The alarm owns the timer, so destroying the alarm cancels the call.
    alarm->setTimer(startTimer(delay, [raw] { raw->ring(); }));
    return alarm;
}

namespace {

// The single-shot timer is bound to a context object of its own: destroying
// the context drops the pending call, and Qt lets the call itself destroy it.
class QtClockTimer : public ClockTimer {
public:
    QtClockTimer(std::chrono::milliseconds delay, std::function<void()> fire)
    {
        QTimer::singleShot(delay, &_context, std::move(fire));
    }

private:
    QObject _context;
};

class SystemClock : public Clock {
public:
    SystemClock() { _monotonic.start(); }
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
    std::int64_t monotonicMs() const override { return _monotonic.elapsed(); }
    QCoro::Task<void> sleep(std::chrono::milliseconds delay) override { co_await QCoro::sleepFor(delay); }
    std::unique_ptr<ClockTimer> startTimer(std::chrono::milliseconds delay, std::function<void()> fire) override
    {
        return std::make_unique<QtClockTimer>(std::max(delay, std::chrono::milliseconds(0)), std::move(fire));
    }

private:
    QElapsedTimer _monotonic;
};

} // namespace

Clock &Clock::system()
{
    static SystemClock clock;
    return clock;
}

} // namespace veltrano
