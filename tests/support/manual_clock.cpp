#include "support/manual_clock.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <vector>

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

// Cancels its entry when destroyed; a call already queued then finds the
// entry gone and does nothing.
class ManualClock::Timer : public ClockTimer {
public:
    Timer(ManualClock &clock, std::shared_ptr<TimerState> state, std::weak_ptr<int> alive)
        : _clock(clock), _state(std::move(state)), _alive(std::move(alive))
    {
    }
    ~Timer() override
    {
        if (!_alive.expired())
            _clock._timers.remove(_state);
    }

private:
    ManualClock &_clock;
    std::shared_ptr<TimerState> _state;
    std::weak_ptr<int> _alive;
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

std::unique_ptr<ClockTimer> ManualClock::startTimer(std::chrono::milliseconds delay, std::function<void()> fire)
{
    auto state = std::make_shared<TimerState>(
        TimerState{_elapsedMs + std::max<std::int64_t>(0, delay.count()), std::move(fire)});
    _timers.push_back(state);
    auto timer = std::make_unique<Timer>(*this, state, _alive);
    advance(std::chrono::milliseconds(0));
    return timer;
}

std::optional<std::chrono::milliseconds> ManualClock::nextTimerIn() const
{
    std::optional<std::chrono::milliseconds> next;
    for (const auto &t : _timers) {
        const std::chrono::milliseconds in(std::max<std::int64_t>(0, t->dueMs - _elapsedMs));
        if (!next || in < *next)
            next = in;
    }
    return next;
}

void ManualClock::advance(std::chrono::milliseconds by)
{
    _elapsedMs += by.count();
    // Due timers fire in the order of their due times, each from the event
    // loop; one cancelled meanwhile is no longer listed and stays silent.
    std::vector<std::shared_ptr<TimerState>> due;
    for (const auto &t : _timers) {
        if (!t->scheduled && t->dueMs <= _elapsedMs)
            due.push_back(t);
    }
    std::stable_sort(due.begin(), due.end(), [](const auto &a, const auto &b) { return a->dueMs < b->dueMs; });
    for (const auto &t : due) {
        t->scheduled = true;
        QTimer::singleShot(0, QCoreApplication::instance(), [this, weak = std::weak_ptr<TimerState>(t),
                                                             alive = std::weak_ptr<int>(_alive)] {
            const auto state = weak.lock();
            if (alive.expired() || !state)
                return;
            const auto listed = std::find(_timers.begin(), _timers.end(), state);
            if (listed == _timers.end())
                return;
            _timers.erase(listed);
            // The call may destroy its own timer handle.
            const auto fire = std::move(state->fire);
            fire();
        });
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
