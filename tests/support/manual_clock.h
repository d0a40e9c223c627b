#pragma once
// A clock that moves only when told to. Sleepers resume from the event loop
// (queued), never inside advance(), so a test sees the same ordering as with
// real timers.

#include "platform/clock.h"

#include <QDateTime>
#include <QPointer>

#include <coroutine>
#include <list>
#include <memory>
#include <optional>

namespace veltrano {

class ManualClock : public Clock {
public:
    explicit ManualClock(QDateTime start = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC));
    ~ManualClock() override;

    QDateTime now() const override;
    std::int64_t monotonicMs() const override { return _elapsedMs; }
    QCoro::Task<void> sleep(std::chrono::milliseconds delay) override;
    std::unique_ptr<ClockTimer> startTimer(std::chrono::milliseconds delay, std::function<void()> fire) override;

    // Moves time forward and schedules every sleeper that is due.
    void advance(std::chrono::milliseconds by);
    void setNow(const QDateTime &now);
    // Sleepers waiting now (due or not); useful to wait until a flow is idle.
    int pendingSleepers() const { return int(_sleepers.size()); }
    // Sleepers whose time has come (resumed on the next event-loop turn).
    int dueSleepers() const;
    // Timers neither fired nor cancelled, and how long until the first of
    // them is due (nothing when there is none).
    int pendingTimers() const { return int(_timers.size()); }
    std::optional<std::chrono::milliseconds> nextTimerIn() const;
    // No sleeper or timer whose time has come is left to run: what the last
    // advance() made due has run (and what it started is due later).
    bool nothingDue() const { return dueSleepers() == 0 && nextTimerIn().value_or(std::chrono::milliseconds(1)).count() > 0; }

private:
    struct Sleeper {
        std::int64_t dueMs;
        std::coroutine_handle<> handle;
        bool scheduled = false;
    };
    class SleepAwaiter;
    class Timer;
    struct TimerState {
        std::int64_t dueMs;
        std::function<void()> fire;
        bool scheduled = false;
    };

    QDateTime _start;
    std::int64_t _elapsedMs = 0;
    std::list<Sleeper> _sleepers;
    std::list<std::shared_ptr<TimerState>> _timers;
    // Expires with the clock so queued resumptions can tell it is gone.
    std::shared_ptr<int> _alive = std::make_shared<int>(0);
};

} // namespace veltrano
