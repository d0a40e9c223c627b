#pragma once
// A one-shot alarm on a Clock: it emits rang() once its time has come, on
// the clock's time (a test's manual clock included), so a wait that races
// I/O signals can end by the clock (see async::SignalRace). Destroying it
// cancels it; it holds no reference to its clock.

#include <QObject>

#include <memory>

namespace veltrano {

class ClockTimer;

class ClockAlarm : public QObject {
    Q_OBJECT

public:
    ~ClockAlarm() override;
    // The clock's timer that rings this alarm; it goes with the alarm.
    void setTimer(std::unique_ptr<ClockTimer> timer);
    bool hasRung() const { return _rung; }
    // Called by the clock when the time has come; rings once.
    void ring()
    {
        if (_rung)
            return;
        _rung = true;
        Q_EMIT rang();
    }

Q_SIGNALS:
    void rang();

private:
    bool _rung = false;
    std::unique_ptr<ClockTimer> _timer;
};

} // namespace veltrano
