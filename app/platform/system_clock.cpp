#include "platform/clock.h"

#include <QCoroTimer>
#include <QElapsedTimer>

namespace veltrano {

namespace {

class SystemClock : public Clock {
public:
    SystemClock() { _monotonic.start(); }
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
    std::int64_t monotonicMs() const override { return _monotonic.elapsed(); }
    QCoro::Task<void> sleep(std::chrono::milliseconds delay) override { co_await QCoro::sleepFor(delay); }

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
