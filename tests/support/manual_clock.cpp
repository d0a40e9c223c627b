#include "support/manual_clock.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace veltrano {

// Lives in the sleeping coroutine's frame; removes its entry when the frame
// is destroyed so advance() never resumes a dead coroutine.
class ManualClock::SleepAwaiter {
public:
    SleepAwaiter(ManualClock &clock, std::int64_t dueMs) : _clock(clock), _dueMs(dueMs) {}
    // QCoro's await_transform moves the awaiter before suspending; only an
    // unregistered awaiter is ever moved.
    SleepAwaiter(SleepAwaiter &&other) noexcept : _clock(other._clock), _dueMs(other._dueMs) { Q_ASSERT(!other._registered); }
    SleepAwaiter(const SleepAwaiter &) = delete;
    ~SleepAwaiter()
    {
        if (_registered)
            _clock._sleepers.erase(_it);
    }
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h)
    {
        _it = _clock._sleepers.insert(_clock._sleepers.end(), Sleeper{_dueMs, h});
        _registered = true;
        _clock.advance(std::chrono::milliseconds(0));
    }
    void await_resume()
    {
        if (_registered) {
            _clock._sleepers.erase(_it);
            _registered = false;
        }
    }

private:
    ManualClock &_clock;
    std::int64_t _dueMs;
    std::list<Sleeper>::iterator _it;
    bool _registered = false;
};

ManualClock::ManualClock(QDateTime start) : _start(std::move(start)) {}

ManualClock::~ManualClock() = default;

QDateTime ManualClock::now() const { return _start.addMSecs(_elapsedMs); }

void ManualClock::setNow(const QDateTime &now) { _start = now.addMSecs(-_elapsedMs); }

QCoro::Task<void> ManualClock::sleep(std::chrono::milliseconds delay)
{
    co_await SleepAwaiter(*this, _elapsedMs + std::max<std::int64_t>(0, delay.count()));
}

int ManualClock::dueSleepers() const
{
    return int(std::count_if(_sleepers.begin(), _sleepers.end(),
                             [this](const Sleeper &s) { return s.dueMs <= _elapsedMs; }));
}

std::unique_ptr<ClockAlarm> ManualClock::alarm(std::chrono::milliseconds delay)
{
    auto alarm = std::make_unique<ClockAlarm>();
    _alarms.push_back({_elapsedMs + std::max<std::int64_t>(0, delay.count()), alarm.get()});
    advance(std::chrono::milliseconds(0));
    return alarm;
}

int ManualClock::pendingAlarms() const
{
    return int(std::count_if(_alarms.begin(), _alarms.end(), [](const Alarm &a) { return !a.alarm.isNull(); }));
}

void ManualClock::advance(std::chrono::milliseconds by)
{
    _elapsedMs += by.count();
    // Due alarms ring from the event loop, like sleepers; one destroyed
    // meanwhile is skipped.
    for (auto it = _alarms.begin(); it != _alarms.end();) {
        if (!it->alarm) {
            it = _alarms.erase(it);
            continue;
        }
        if (it->dueMs <= _elapsedMs) {
            QTimer::singleShot(0, it->alarm.data(), &ClockAlarm::ring);
            it = _alarms.erase(it);
            continue;
        }
        ++it;
    }
    for (auto &s : _sleepers) {
        if (s.scheduled || s.dueMs > _elapsedMs)
            continue;
        s.scheduled = true;
        // Resume through the event loop. The sleeper's frame may be destroyed
        // before then; the awaiter erases the entry, so look it up again.
        const auto handle = s.handle;
        QTimer::singleShot(0, QCoreApplication::instance(), [this, handle, alive = std::weak_ptr<int>(_alive)] {
            if (alive.expired())
                return;
            for (auto &t : _sleepers) {
                if (t.handle == handle && t.scheduled) {
                    handle.resume();
                    return;
                }
            }
        });
    }
}

} // namespace veltrano
