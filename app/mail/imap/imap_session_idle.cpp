// IDLE (RFC 2177) on ImapSession: the command, the waits for what the
// server reports, and DONE, which may be sent while a wait is pending (the
// socket has one reader and one writer).
#include "mail/imap/imap_session_core.h"

#include "core/async/signal_race.h"
#include "core/errors.h"
#include "core/net/socket_failure.h"

#include <functional>

namespace veltrano::imap {

using net::NetError;
using net::NetStage;

namespace {

// Clears a pointer to a frame's object when the frame lets go of it.
class Lending {
public:
    Lending(ClockAlarm *&slot, ClockAlarm *alarm) : _slot(slot) { _slot = alarm; }
    ~Lending() { _slot = nullptr; }
    Lending(const Lending &) = delete;
    Lending &operator=(const Lending &) = delete;

private:
    ClockAlarm *&_slot;
};

} // namespace

QCoro::Task<void> ImapSession::Core::startIdle(CommandOptions options)
{
    requireState({State::Authenticated, State::Selected}, "IDLE");
    Busy busy(*this);
    const QByteArray tag = nextTag();
    const QByteArray request = tag + " IDLE\r\n";
    _idleTag = tag;
    _stateBeforeIdle = _state;
    _idleEvents.clear();
    _doneSent = false;
    _idleFailure = nullptr;
    _trace.client(request);
    co_await write(request, writeTimeout(options), NetStage::Command);
    net::TransferDeadline answer = readDeadline(responseTimeout(options));
    for (;;) {
        ImapResponse response = co_await nextResponse(answer, NetStage::Command);
        if (std::holds_alternative<ContinuationRequest>(response)) {
            _state = State::Idling;
            co_return;
        }
        if (auto *status = std::get_if<StatusResponse>(&response); status && status->isTagged()) {
            _idleTag.clear();
            _idleEvents.clear();
            // A refusal leaves the session as it was.
            if (status->tag == tag && status->kind != StatusKind::Ok)
                failTagged(*status, "IDLE");
            close();
            throw ImapFormatError(QStringLiteral("IDLE ended before it began"));
        }
        absorb(response, "IDLE");
    }
}

void ImapSession::Core::endIdle(const StatusResponse &status)
{
    if (status.tag != _idleTag) {
        close();
        throw ImapFormatError(QStringLiteral("tagged response for another command"));
    }
    _idleTag.clear();
    _idleEvents.clear();
    _state = _stateBeforeIdle;
    if (status.kind != StatusKind::Ok) {
        try {
            failTagged(status, "IDLE");
        } catch (const ImapProtocolError &) {
            // done() reports it too, whoever read it.
            _idleFailure = std::current_exception();
            throw;
        }
    }
}

QCoro::Task<std::optional<ImapResponse>>
ImapSession::Core::nextIdleResponse(ClockAlarm &alarm, std::chrono::steady_clock::time_point quietUntil)
{
    net::TransferDeadline deadline = readDeadline(_options.responseTimeout);
    for (;;) {
        if (ImapResponse *response = bufferedResponse())
            co_return std::move(*response);
        if (_parser.bufferedBytes() == 0) {
            // Silence is what IDLE waits through: no failure, only the end
            // of the wait, on the session's clock (and at most as long in
            // real time).
            if (alarm.hasRung())
                co_return std::nullopt;
            const auto quiet = std::chrono::ceil<std::chrono::milliseconds>(quietUntil - std::chrono::steady_clock::now());
            std::function<void(async::SignalRace &)> orAlarm = [&alarm](async::SignalRace &race) {
                race.on(&alarm, &ClockAlarm::rang);
            };
            bool input = false;
            try {
                // Made before it is awaited: GCC 12 destroys some temporaries
                // in a co_await operand twice.
                QCoro::Task<bool> waiting =
                    _socket->waitForInput(std::max(quiet, std::chrono::milliseconds(0)), std::move(orAlarm));
                input = co_await std::move(waiting);
            } catch (const NetError &e) {
                close();
                throw NetError(e.kind(), NetStage::Command, e.message());
            }
            if (!input)
                co_return std::nullopt;
            // A response has begun: it must complete like any answer.
            deadline = readDeadline(_options.responseTimeout);
        }
        co_await receive(deadline, NetStage::Command);
    }
}

QCoro::Task<IdleEvent> ImapSession::Core::nextIdleEvent(std::chrono::milliseconds timeout)
{
    requireState({State::Idling}, "IDLE");
    const auto take = [this] {
        const IdleEvent event = _idleEvents.front();
        _idleEvents.pop_front();
        return event;
    };
    // After DONE the caller gets what was already reported, then Ended;
    // done() reads the answer.
    if (_doneSent)
        co_return _idleEvents.empty() ? IdleEvent{IdleEvent::Kind::Ended, _exists, _exists} : take();
    if (_idleReader.locked())
        throw StateError(QStringLiteral("Another IDLE wait is already running on this connection."));
    const async::AsyncMutex::Lock reading = co_await _idleReader.lock(); // free, so taken at once
    _budget.restart();
    const auto quietUntil = std::chrono::steady_clock::now() + timeout;
    const std::unique_ptr<ClockAlarm> alarm = _clock.alarm(timeout);
    const Lending lent(_idleAlarm, alarm.get());
    while (_idleEvents.empty()) {
        if (_doneSent)
            co_return IdleEvent{IdleEvent::Kind::Ended, _exists, _exists};
        std::optional<ImapResponse> response = co_await nextIdleResponse(*alarm, quietUntil);
        if (!response)
            co_return IdleEvent{_doneSent ? IdleEvent::Kind::Ended : IdleEvent::Kind::Timeout, _exists, _exists};
        if (auto *status = std::get_if<StatusResponse>(&*response); status && status->isTagged()) {
            endIdle(*status);
            co_return IdleEvent{IdleEvent::Kind::Ended, _exists, _exists};
        }
        if (std::holds_alternative<ContinuationRequest>(*response))
            continue; // some servers repeat "+ idling"
        absorb(*response, "IDLE");
    }
    co_return take();
}

QCoro::Task<void> ImapSession::Core::done(CommandOptions options)
{
    requireState({State::Idling}, "DONE");
    if (_doneSent)
        throw StateError(QStringLiteral("IDLE is already ending on this connection."));
    _doneSent = true;
    // A pending wait stops waiting; whoever reads next reads the answer.
    if (_idleAlarm)
        _idleAlarm->ring();
    QByteArray line = "DONE\r\n";
    _trace.client(line);
    co_await write(std::move(line), writeTimeout(options), NetStage::Command);
    const async::AsyncMutex::Lock reading = co_await _idleReader.lock();
    if (_state == State::Idling) {
        _budget.restart();
        net::TransferDeadline answer = readDeadline(responseTimeout(options));
        for (;;) {
            ImapResponse response = co_await nextResponse(answer, NetStage::Command);
            if (auto *status = std::get_if<StatusResponse>(&response); status && status->isTagged()) {
                endIdle(*status);
                co_return;
            }
            if (!std::holds_alternative<ContinuationRequest>(response))
                absorb(response, "IDLE");
        }
    }
    // The pending wait read the answer, or the session closed meanwhile.
    if (_idleFailure)
        std::rethrow_exception(std::exchange(_idleFailure, nullptr));
    if (_state == State::Closed)
        throw net::closedFailure(NetStage::Command);
}

} // namespace veltrano::imap
