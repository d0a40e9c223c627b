/*
 * Keeps IMAP IDLE running through repeated attempts. run() takes a fresh session from the factory
 * for each attempt. attempt() resolves the account, connects, installs a signal handler and starts
 * IDLE, then waits on one-shot Wait objects that a server signal, the renewal timer or stop()
 * completes. After each attempt run() detaches the handler, closes the session, and then either
 * returns or waits out a back-off that failed() sized from the failure counter. _waiting names the
 * Wait being awaited, if any, so stop() can end it.
 */
#include "sync/instant_mail/imap_idle_watcher.h"

#include "core/async/shared_outcome.h"
#include "core/failure_type_name.h"
#include "core/net/net_error.h"
#include "diagnostics/diagnostic_log.h"
#include "domain/mail_failure.h"

#include <algorithm>
#include <optional>

namespace veltrano::instant_mail {

using namespace std::chrono_literals;

// A one-shot wait that the first of a signal, a timer or stop() ends; later
// completions are ignored. Holds nothing but its outcome.
struct ImapIdleWatcher::Wait {
    async::SharedOutcome<std::optional<IdleSignal>> outcome;

    void complete(std::optional<IdleSignal> value)
    {
        // Only the first completion counts, so a signal after the timer, or the reverse, is
        // dropped. This is also how several signals during one onArrival call collapse into one
        // further call.
        if (!outcome.done())
            outcome.setValue(value);
    }
};

// What one attempt's signal handler and renewal timer reach.
struct ImapIdleWatcher::Attempt {
    std::shared_ptr<IdleSession> session;
    std::shared_ptr<Wait> pending = std::make_shared<Wait>();
    bool disconnected = false;
    // Stays empty when the attempt fails before IDLE started, so failed() never treats such an
    // attempt as long-lived.
    std::optional<std::int64_t> idleSinceMs; // when IDLE began
    std::unique_ptr<ClockTimer> renewal;
};

namespace {

net::NetError idleDisconnected()
{
    return net::NetError(net::NetErrorKind::Closed, net::NetStage::Read, QStringLiteral("IMAP IDLE disconnected"));
}

// Reduces a failure to a coarse diagnostic category by rethrowing it and matching its type. A
// NetError splits by kind into timeout or network_failure, and anything unknown becomes
// session_failure.
QString failureCategory(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const MailSignInRejected &) {
        return QStringLiteral("sign_in_rejected");
    } catch (const MailSignInUnavailable &) {
        return QStringLiteral("sign_in_unavailable");
    } catch (const net::NetError &error) {
        return error.kind() == net::NetErrorKind::Timeout ? QStringLiteral("timeout")
                                                          : QStringLiteral("network_failure");
    } catch (...) {
        return QStringLiteral("session_failure");
    }
}

} // namespace

ImapIdleWatcher::ImapIdleWatcher(ClientAccount account, Resolver resolver, OnArrival onArrival, OnStatus onStatus,
                                 IdleSessionFactory sessionFactory, Clock &clock)
    : _account(std::move(account)), _imapHost(_account.imapHost()), _resolver(std::move(resolver)),
      _onArrival(std::move(onArrival)), _onStatus(std::move(onStatus)), _sessionFactory(std::move(sessionFactory)),
      _clock(&clock)
{
}

ImapIdleWatcher::~ImapIdleWatcher() = default;

// Doubles from firstDelay per consecutive failure and caps at maxDelay: n=1 gives 5 s, n=2 gives
// 10 s and n=4 gives 40 s, while n=7 would be 5 s × 64 = 320 s and is capped to 300 s. The shift
// is clamped at 6, so a large n cannot overflow it.
std::chrono::milliseconds ImapIdleWatcher::backOff(int n)
{
    if (n <= 0)
        return 0ms;
    const std::chrono::milliseconds wait = firstDelay * (1 << std::min(n - 1, 6));
    return std::min<std::chrono::milliseconds>(wait, maxDelay);
}

// Idempotent. Completing the awaited Wait with no signal ends attempt()'s loop or run()'s back-off
// at once, but a network step already in flight still finishes first.
void ImapIdleWatcher::stop()
{
    if (_stopped)
        return;
    _stopped = true;
    if (const std::shared_ptr<Wait> waiting = _waiting)
        waiting->complete(std::nullopt);
}

QCoro::Task<void> ImapIdleWatcher::close()
{
    stop();
    if (const std::shared_ptr<IdleSession> session = _session) {
        auto closing = session->close();
        co_await std::move(closing);
    }
}

QCoro::Task<bool> ImapIdleWatcher::attempt(std::shared_ptr<Attempt> current)
{
    _onStatus(idle_status::connecting);
    // _forceRefresh was set by failed() after a rejected OAuth sign-in and is handed to the
    // resolver for this attempt.
    auto resolving = _resolver(_account, _forceRefresh);
    _account = co_await std::move(resolving);
    // A stop check follows each await, so a stopped watcher does not begin the next network step.
    if (_stopped)
        co_return false;
    auto connecting = current->session->connect(_account);
    co_await std::move(connecting);
    if (!current->session->supportsIdle()) {
        _onStatus(idle_status::unsupported);
        // True makes run() close the session and return unsupported instead of retrying.
        co_return true;
    }
    // The handler and timer hold only weak references, so callbacks that fire after run() has
    // discarded the attempt do nothing.
    std::weak_ptr<Attempt> weak = current;
    current->session->setSignalHandler([weak](IdleSignal signal) {
        if (const std::shared_ptr<Attempt> attempt = weak.lock()) {
            if (signal == IdleSignal::disconnected)
                attempt->disconnected = true;
            attempt->pending->complete(signal);
        }
    });
    if (_stopped)
        co_return false;
    auto starting = current->session->startIdle();
    co_await std::move(starting);
    current->idleSinceMs = _clock->monotonicMs();
    _onStatus(idle_status::watching);
    // When renewAfter (1440 s) elapses, the timer completes the pending Wait with no signal. That
    // ends the loop, and run() then replaces the session without counting a failure.
    current->renewal = _clock->startTimer(renewAfter, [weak] {
        if (const std::shared_ptr<Attempt> attempt = weak.lock())
            attempt->pending->complete(std::nullopt);
    });
    while (!_stopped) {
        // Elapsed time is also checked directly, because a long onArrival can carry the loop past
        // the renewal point. For example, IDLE begun at 0 ms ends here at 1 440 000 ms.
        if (_clock->monotonicMs() - *current->idleSinceMs >= std::chrono::milliseconds(renewAfter).count())
            break;
        const std::shared_ptr<Wait> pending = current->pending;
        _waiting = pending;
        const std::optional<IdleSignal> signal = co_await pending->outcome;
        _waiting.reset();
        // Replaced before onArrival runs, so signals during onArrival complete this fresh Wait
        // once and lead to one further call.
        current->pending = std::make_shared<Wait>();
        if (_stopped || !signal)
            break;
        // Thrown so that run() treats the end of IDLE as a failure and backs off before
        // reconnecting.
        if (current->disconnected)
            throw idleDisconnected();
        auto handling = _onArrival(_account);
        co_await std::move(handling);
        if (current->disconnected)
            throw idleDisconnected();
    }
    co_return false;
}

void ImapIdleWatcher::failed(std::exception_ptr failure, const Attempt &current, int &n)
{
    // An attempt that stayed in IDLE for at least 60 s resets the counter, so the next wait starts
    // again at 5 s.
    if (current.idleSinceMs && _clock->monotonicMs() - *current.idleSinceMs >= 60'000)
        _failures = 0;
    _forceRefresh = _account.authentication() == MailAuthentication::oauth2 && failureIs<MailSignInRejected>(failure);
    n = _failures + 1;
    // An unavailable sign-in starts the back-off at attempt 4 or later, that is at least 40 s,
    // even on the first failure.
    if (failureIs<MailSignInUnavailable>(failure) && n < 4)
        n = 4;
    DiagnosticLog::record(QStringLiteral("gmail_idle_failure"),
                          {.providerHost = _imapHost, .failureType = failureCategory(failure)});
    _onStatus(idle_status::reconnecting);
}

QCoro::Task<IdleWatcherResult> ImapIdleWatcher::run()
{
    for (;;) {
        if (_stopped)
            co_return IdleWatcherResult::stopped;
        const auto current = std::make_shared<Attempt>();
        current->session = _sessionFactory();
        _session = current->session;
        std::exception_ptr failure;
        bool unsupported = false;
        try {
            auto attempting = attempt(current);
            unsupported = co_await std::move(attempting);
        } catch (...) {
            failure = std::current_exception();
        }
        // Stays 0 on success, so no back-off follows and _failures goes back to 0 at the end of
        // the loop.
        int n = 0;
        if (failure)
            failed(failure, *current, n);
        else
            _forceRefresh = false;
        // The timer and handler are detached before closing, so no callback reaches this attempt
        // while the session closes.
        current->renewal.reset();
        current->session->setSignalHandler({});
        auto closing = current->session->close();
        co_await std::move(closing);
        if (_session == current->session)
            _session.reset();
        if (unsupported)
            co_return IdleWatcherResult::unsupported;
        if (_stopped)
            co_return IdleWatcherResult::stopped;
        if (n > 0) {
            // Published as _waiting so that stop() can cut the back-off short. The timer is held
            // until the wait ends.
            const auto wait = std::make_shared<Wait>();
            _waiting = wait;
            const std::unique_ptr<ClockTimer> timer =
                _clock->startTimer(backOff(n), [wait] { wait->complete(std::nullopt); });
            co_await wait->outcome;
            _waiting.reset();
        }
        // Recorded after the wait, so the next failure counts on from this attempt's number.
        _failures = n;
    }
}

} // namespace veltrano::instant_mail
