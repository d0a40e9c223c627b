#pragma once
// Keeps one account's inbox under IMAP IDLE and calls its owner whenever the
// server reports that the inbox grew. Each attempt uses a fresh session;
// a healthy session is replaced every 24 minutes (before RFC 2177's 29), and
// a failed attempt is followed by a back-off of 5 s doubling to 300 s (at
// least 40 s after a refused sign-in, so the watcher, the gateway and other
// processes back off from one identity together). The watcher never gives
// up, except for a server without IDLE.
//
// Signals that arrive while onArrival runs are merged into one further call.
// stop() ends every wait at once; a step in flight finishes first.

#include "domain/client_account.h"
#include "platform/clock.h"
#include "sync/instant_mail/idle_session.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace veltrano::instant_mail {

enum class IdleWatcherResult { stopped, unsupported };

namespace idle_status {
inline const QString connecting = QStringLiteral("Connecting for instant mail alerts");
inline const QString watching = QStringLiteral("Watching for new mail");
inline const QString unsupported = QStringLiteral("This provider uses scheduled mail checks");
inline const QString reconnecting = QStringLiteral("Instant mail will reconnect automatically");
} // namespace idle_status

class ImapIdleWatcher {
public:
    using Resolver = std::function<QCoro::Task<ClientAccount>(ClientAccount account, bool forceRefresh)>;
    using OnArrival = std::function<QCoro::Task<void>(ClientAccount account)>;
    using OnStatus = std::function<void(const QString &status)>;

    static constexpr std::chrono::seconds renewAfter{1440};
    static constexpr std::chrono::seconds firstDelay{5};
    static constexpr std::chrono::seconds maxDelay{300};

    ImapIdleWatcher(ClientAccount account, Resolver resolver, OnArrival onArrival, OnStatus onStatus,
                    IdleSessionFactory sessionFactory, Clock &clock = Clock::system());
    ~ImapIdleWatcher();
    ImapIdleWatcher(const ImapIdleWatcher &) = delete;
    ImapIdleWatcher &operator=(const ImapIdleWatcher &) = delete;

    // Runs until stopped or until the server turns out not to offer IDLE;
    // failures of attempts never end it.
    QCoro::Task<IdleWatcherResult> run();
    void stop();
    // stop(), then closes the current session.
    QCoro::Task<void> close();

    // The wait before attempt number n (n consecutive failures); zero for 0.
    static std::chrono::milliseconds backOff(int n);

private:
    struct Wait;
    struct Attempt;
    // True when the server does not offer IDLE.
    QCoro::Task<bool> attempt(std::shared_ptr<Attempt> current);
    void failed(std::exception_ptr failure, const Attempt &current, int &n);

    ClientAccount _account;
    QString _imapHost; // of the account as built, for diagnostics
    Resolver _resolver;
    OnArrival _onArrival;
    OnStatus _onStatus;
    IdleSessionFactory _sessionFactory;
    Clock *_clock;
    bool _stopped = false;
    int _failures = 0;
    bool _forceRefresh = false;
    std::shared_ptr<IdleSession> _session;
    std::shared_ptr<Wait> _waiting; // the wait stop() ends, if any
};

} // namespace veltrano::instant_mail
