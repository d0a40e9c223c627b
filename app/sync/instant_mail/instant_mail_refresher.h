#pragma once
// Turns each notice that something arrived in an inbox into one refresh of
// that inbox: folders and the newest messages through the account's mail
// access, saved into the offline cache with a refresh token, then handed to
// the new-mail tracker, which decides what is new and alerts.
//
// Requests for one account coalesce: at most one refresh runs and one more
// waits, with the newest account object. Before each step that matters the
// refresher checks that instant mail is still switched on and that the
// vault still holds the same account (same address, server, sign-in kind
// and, for password accounts, password); otherwise the refresh ends quietly,
// so nothing is written or announced for an account that changed meanwhile.

#include "data/cache/mailbox_cache.h"
#include "data/settings/client_store.h"
#include "mail/access/mail_access.h"
#include "notifications/mail_notifications.h"
#include "platform/clock.h"

#include <QCoroTask>
#include <QHash>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace veltrano::instant_mail {

namespace refresher_status {
inline const QString watching = QStringLiteral("Watching for new mail");
inline const QString retrying = QStringLiteral("Instant mail will retry automatically");
} // namespace refresher_status

class InstantMailRefresher {
public:
    using GatewayFor = std::function<std::shared_ptr<MailAccess>(const ClientAccount &account)>;
    using ReadAccounts = std::function<QCoro::Task<QList<ClientAccount>>()>;

    // Everything given must outlive the refresher and its stop().
    InstantMailRefresher(MailboxCache &cache, GatewayFor gatewayFor, ReadAccounts readAccounts, ClientStore &store,
                         MailNotifications &notifications, Clock &clock = Clock::system());
    ~InstantMailRefresher();
    InstantMailRefresher(const InstantMailRefresher &) = delete;
    InstantMailRefresher &operator=(const InstantMailRefresher &) = delete;

    // Completes when the account's refresh loop has ended (at once once
    // stopped). Failures of single refreshes are handled inside.
    QCoro::Task<void> request(ClientAccount account);
    // Ends every loop at its next check, then closes the kept gateways.
    QCoro::Task<void> stop();

    bool enabled(const ClientAccount &account);
    // The vault's copy of the account while it may still be refreshed.
    QCoro::Task<std::optional<ClientAccount>> current(ClientAccount account);

private:
    struct Loop;
    QCoro::Task<void> runLoop(QString accountId, std::shared_ptr<Loop> loop);
    QCoro::Task<void> drain(QString accountId);
    QCoro::Task<bool> refreshOnce(ClientAccount account);
    std::shared_ptr<MailAccess> gatewayOf(const ClientAccount &account);

    MailboxCache &_cache;
    GatewayFor _gatewayFor;
    ReadAccounts _readAccounts;
    ClientStore &_store;
    MailNotifications &_notifications;
    Clock &_clock;
    std::map<QString, ClientAccount> _requested;
    QHash<QString, std::shared_ptr<MailAccess>> _gateways;
    QHash<QString, std::shared_ptr<Loop>> _inFlight;
    bool _stopped = false;
};

} // namespace veltrano::instant_mail
