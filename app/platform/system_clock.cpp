#include "platform/clock.h"

#include <QCoroTimer>
#include <QElapsedTimer>
#include <QTimer>

namespace veltrano {

namespace {

class SystemClock : public Clock {
public:
    SystemClock() { _monotonic.start(); }
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
    std::int64_t monotonicMs() const override { return _monotonic.elapsed(); }
    QCoro::Task<void> sleep(std::chrono::milliseconds delay) override { co_await QCoro::sleepFor(delay); }
    std::unique_ptr<ClockAlarm> alarm(std::chrono::milliseconds delay) override
    {
        auto alarm = std::make_unique<ClockAlarm>();
        // A child of the alarm, so it goes with it.
        auto *timer = new QTimer(alarm.get());
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, alarm.get(), &ClockAlarm::ring);
        timer->start(std::max(delay, std::chrono::milliseconds(0)));
        return alarm;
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
