#include "core/async/signal_race.h"

#include <QTimer>

#include <algorithm>
#include <climits>

namespace veltrano::async {

struct SignalRace::State {
    // Context of every connection: it lives in the awaiting thread, so a
    // signal from another thread reaches us queued, and destroying it drops
    // whatever connection is left.
    std::unique_ptr<QObject> relay;
    QTimer *timer = nullptr; // owned by relay
    std::vector<QMetaObject::Connection> connections;
    std::vector<const QObject *> senders;
    int contenders = 0;
    std::optional<RaceResult> result;
    std::coroutine_handle<> waiting;
};

void SignalRace::resumeFromEventLoop(const std::weak_ptr<State> &weak)
{
    // No context object: Qt posts to the current thread's loop (through the
    // thread's own QThread object on the main thread), so the call does not
    // depend on the relay, which the resumed coroutine destroys.
    QTimer::singleShot(0, [weak] {
        const auto state = weak.lock();
        if (!state)
            return;
        if (const auto waiting = std::exchange(state->waiting, {}))
            waiting.resume();
    });
}

SignalRace::SignalRace(std::chrono::milliseconds deadline) : _state(std::make_shared<State>())
{
    _state->relay = std::make_unique<QObject>();
    _state->timer = new QTimer(_state->relay.get());
    _state->timer->setSingleShot(true);
    _state->timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(_state->timer, &QTimer::timeout, _state->relay.get(), [state = std::weak_ptr<State>(_state)] {
        finish(state, RaceResult{RaceResult::Outcome::Deadline, -1});
    });
    _state->timer->start(std::clamp(deadline, std::chrono::milliseconds(0), std::chrono::milliseconds(INT_MAX)));
}

SignalRace::~SignalRace()
{
    // Only reached while suspended when the coroutine frame itself is being
    // destroyed: nothing may resume it any more.
    _state->waiting = {};
    if (!_state->result)
        _state->result = RaceResult{RaceResult::Outcome::Deadline, -1};
    for (const auto &connection : _state->connections)
        QObject::disconnect(connection);
    _state->connections.clear();
    _state->timer = nullptr;
    _state->relay.reset();
}

bool SignalRace::finished() const noexcept
{
    return _state->result.has_value();
}

int SignalRace::addContender(QObject *sender)
{
    const int index = _state->contenders++;
    if (!sender) {
        finish(_state, RaceResult{RaceResult::Outcome::SenderDestroyed, index});
        return index;
    }
    if (finished() || std::find(_state->senders.begin(), _state->senders.end(), sender) != _state->senders.end())
        return index;
    _state->senders.push_back(sender);
    track(QObject::connect(sender, &QObject::destroyed, relay(), [state = std::weak_ptr<State>(_state), index] {
        finish(state, RaceResult{RaceResult::Outcome::SenderDestroyed, index});
    }));
    return index;
}

QObject *SignalRace::relay() const
{
    return _state->relay.get();
}

void SignalRace::track(QMetaObject::Connection connection)
{
    _state->connections.push_back(std::move(connection));
}

void SignalRace::finish(const std::weak_ptr<State> &weak, RaceResult result)
{
    const auto state = weak.lock();
    if (!state || state->result)
        return;
    state->result = result;
    if (state->timer)
        state->timer->stop();
    for (const auto &connection : state->connections)
        QObject::disconnect(connection);
    state->connections.clear();
    if (state->waiting)
        resumeFromEventLoop(state);
}

bool SignalRace::Awaiter::await_ready() const noexcept
{
    return _state->result.has_value();
}

void SignalRace::Awaiter::await_suspend(std::coroutine_handle<> waiting) noexcept
{
    _state->waiting = waiting;
    if (_state->result)
        resumeFromEventLoop(_state);
}

RaceResult SignalRace::Awaiter::await_resume() const noexcept
{
    return _state->result.value_or(RaceResult{});
}

} // namespace veltrano::async
