#pragma once
// The gateway's IMAP session pool: one active session and a few parked ones,
// so that browsing several accounts reuses connections instead of signing in
// again (providers limit how often an identity may sign in).
//
// Pooled operations run strictly one at a time, in the order they were
// asked for (a FIFO chain); closeBrowsing() takes its turn in the same
// chain, so it never closes a session under a running operation. Waiting in
// the chain does not count against an operation's limit.
//
// Invariants:
// - The active session is used only by the operation running in the chain.
// - A session is usable for an account only under the identity key it was
//   opened with: the account, its server, user, sign-in kind and a digest of
//   its secret. A changed password or refreshed token makes a new session.
// - The remembered selection (folder and UIDVALIDITY) describes the last
//   SELECT on the active session; it is cleared whenever that session
//   changes or is dropped.
// - At most `parkLimit` sessions in all: after each account switch, the
//   active one plus at most parkLimit - 1 parked ones, at most one per
//   account, in parking order.
// - A failed operation always costs the active session; parked sessions of
//   other accounts stay.
//
// There is no timer: parked sessions are looked at only when the pool
// switches account (evicting those parked 300 s or more, disconnected, or
// beyond the limit; the switching account's own is taken out first) and at
// closeBrowsing(). A restored session, or one the caller asks to verify, is
// probed with NOOP first; a failed probe only costs a reconnection.
//
// Single-threaded. The pool owns its sessions and is the only one to
// disconnect them; destroy it only when no operation is running.

#include "core/async/async_mutex.h"
#include "mail/gateway/gateway_context.h"
#include "mail/gateway/imap_body.h"
#include "mail/gateway/imap_connector.h"

#include <QDateTime>
#include <QList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace veltrano::gateway {

class ImapSessionPool {
public:
    static constexpr int kMinimumParkLimit = 5;
    static constexpr std::chrono::seconds kParkedLifetime{300};

    // Both must outlive the pool.
    ImapSessionPool(const GatewayContext &context, const ImapConnector &connector);
    ~ImapSessionPool();
    ImapSessionPool(const ImapSessionPool &) = delete;
    ImapSessionPool &operator=(const ImapSessionPool &) = delete;

    // Runs the body on the account's pooled session, after the operations
    // queued before it (the gateway's _imapBrowse). The account is resolved
    // and validated first (failures pass unchanged, the pool untouched);
    // the body must finish within the operation limit; failures leave the
    // operation's event and are mapped (imap_operation_failure.h). A body
    // must not queue another pooled operation: it would wait for itself.
    QCoro::Task<void> run(ClientAccount account, ImapBody body, std::optional<QString> operation = std::nullopt,
                          bool verifyConnection = false);

    // The larger of 5 and the number of distinct ids of the accounts that
    // are not Graph accounts. Closes nothing.
    void configureBrowseAccounts(const QList<ClientAccount> &accounts);
    int parkLimit() const { return _parkLimit; }

    // After the operations queued before it: drops the active session and
    // disconnects every parked one. The pool may be used again afterwards.
    QCoro::Task<void> closeBrowsing();

    // The selection the running operation made on the active session.
    const std::optional<QString> &selectedFolder() const { return _selectedFolder; }
    std::optional<quint32> selectedValidity() const { return _selectedValidity; }
    void rememberSelection(QString folder, std::optional<quint32> validity);
    void clearSelection();
    // Whether `session` is the active pooled session (whose selection the
    // pool remembers), not a one-shot one.
    bool isBrowseSession(const imap::ImapSession &session) const { return _browseSession.get() == &session; }

    // The identity key of the account's sessions (SHA-256, hex): its id,
    // lower-cased IMAP host, port, STARTTLS flag, user name, sign-in kind,
    // OAuth provider, and a SHA-256 digest of its secret (the access token
    // of an OAuth account, else the password), never the secret itself.
    static QString browseKey(const ClientAccount &account);

private:
    struct Parked {
        QString accountId;
        std::shared_ptr<imap::ImapSession> client;
        QString identity;
        QDateTime parkedAt;
    };

    QCoro::Task<void> _runSerial(ClientAccount account, ImapBody body, std::optional<QString> operation,
                                 bool verifyConnection);
    // Makes the account's session the active one; true when it switched.
    bool _activateBrowseAccount(const ClientAccount &account);
    void _evictParked();
    void _dropBrowseClient();
    QCoro::Task<void> _reopen(const ClientAccount &account, const QString &identity);
    QCoro::Task<bool> _answersProbe(std::shared_ptr<imap::ImapSession> session) const;

    const GatewayContext &_context;
    const ImapConnector &_connector;
    std::shared_ptr<imap::ImapSession> _browseSession;
    std::optional<QString> _browseIdentity;
    std::optional<QString> _browseAccountId;
    int _parkLimit = kMinimumParkLimit;
    std::vector<Parked> _parkedSessions; // parking order
    std::optional<QString> _selectedFolder;
    std::optional<quint32> _selectedValidity;
    async::AsyncMutex _browseChain;
};

} // namespace veltrano::gateway
