/*
 * Keeps one active IMAP session and at most one parked session per other account, and reuses them
 * across pooled operations. run waits its turn on _browseChain, then calls _runSerial. _runSerial
 * resolves the account and lets _activateBrowseAccount park the previous account's session and
 * restore this account's. It then reconnects through the connector or probes with NOOP before
 * running the body under the operation limit. The identity, account id and selection fields
 * describe the active session and are reset together whenever it is dropped.
 */
#include "mail/gateway/imap_session_pool.h"

#include "core/crypto.h"
#include "diagnostics/diagnostic_log.h"
#include "mail/gateway/imap_operation_failure.h"
#include "mail/gateway/mail_provider.h"
#include "mail/gateway/operation_limit.h"

#include <QSet>

#include <algorithm>

namespace veltrano::gateway {

using imap::ImapSession;

namespace {

// Each value with its length first, so that no two lists of values give
// the same bytes.
void addField(QByteArray &bytes, const QByteArray &value)
{
    // For example, the values "ab","c" give "2:ab1:c", while "a","bc" give "1:a2:bc".
    bytes += QByteArray::number(value.size()) + ':' + value;
}

} // namespace

ImapSessionPool::ImapSessionPool(const GatewayContext &context, const ImapConnector &connector)
    : _context(context), _connector(connector)
{
}

// Sessions close with their last owner; an operation still running keeps
// its own session alive.
ImapSessionPool::~ImapSessionPool() = default;

QString ImapSessionPool::browseKey(const ClientAccount &account)
{
    const bool oauth = account.authentication() == MailAuthentication::oauth2;
    const QString &secret = oauth ? account.oauthAccessToken() : account.password();
    QByteArray bytes;
    addField(bytes, account.id().toUtf8());
    addField(bytes, account.imapHost().toLower().toUtf8());
    addField(bytes, QByteArray::number(account.imapPort()));
    addField(bytes, account.imapStartTls() ? "1" : "0");
    addField(bytes, account.username().toUtf8());
    addField(bytes, mailAuthenticationName(account.authentication()).toUtf8());
    addField(bytes, account.oauthProvider().toUtf8());
    // The secret enters only as its own SHA-256, and the whole field list is hashed again, so the
    // key shows no field in plain form.
    addField(bytes, crypto::sha256(secret.toUtf8()));
    return QString::fromLatin1(crypto::sha256(bytes).toHex());
}

void ImapSessionPool::configureBrowseAccounts(const QList<ClientAccount> &accounts)
{
    QSet<QString> ids;
    for (const ClientAccount &account : accounts) {
        if (!isGraph(account))
            ids.insert(account.id());
    }
    // The QSet folds duplicate ids. For example, eight accounts, two of them sharing one id and
    // one a Graph account, count 6 distinct ids and give a limit of 6.
    _parkLimit = std::max(kMinimumParkLimit, int(ids.size()));
}

void ImapSessionPool::rememberSelection(QString folder, std::optional<quint32> validity)
{
    _selectedFolder = std::move(folder);
    _selectedValidity = validity;
}

void ImapSessionPool::clearSelection()
{
    _selectedFolder.reset();
    _selectedValidity.reset();
}

QCoro::Task<void> ImapSessionPool::run(ClientAccount account, ImapBody body, std::optional<QString> operation,
                                       bool verifyConnection)
{
    // The lock is held until this coroutine ends, normally or by exception, so account resolution,
    // reconnection and the body all belong to one turn.
    const async::AsyncMutex::Lock turn = co_await _browseChain.lock();
    auto running = _runSerial(std::move(account), std::move(body), std::move(operation), verifyConnection);
    co_await std::move(running);
}

QCoro::Task<void> ImapSessionPool::closeBrowsing()
{
    const async::AsyncMutex::Lock turn = co_await _browseChain.lock();
    _dropBrowseClient();
    // The list is emptied before any disconnect, so the pool holds no parked record of a session
    // that is closing.
    for (const Parked &parked : std::exchange(_parkedSessions, {})) {
        if (parked.client->isConnected())
            parked.client->disconnect();
    }
}

QCoro::Task<void> ImapSessionPool::_runSerial(ClientAccount account, ImapBody body, std::optional<QString> operation,
                                              bool verifyConnection)
{
    // The account is resolved outside the try. A failure here propagates as is, with no event and
    // no session dropped, and the elapsed time starts only after it.
    auto resolving = _context.usable(std::move(account));
    const ClientAccount current = co_await std::move(resolving);
    Clock &clock = _context.clock();
    const std::int64_t started = clock.monotonicMs();
    std::exception_ptr failure;
    try {
        const QString identity = browseKey(current);
        // After a switch with no parked session the active session is null, so usable is false and
        // the account connects anew. A restored session is probed instead, and a changed identity
        // always reopens.
        const bool switched = _activateBrowseAccount(current);
        const bool usable = _browseIdentity == identity && _browseSession && _browseSession->isConnected();
        if (!usable) {
            auto reopening = _reopen(current, identity);
            co_await std::move(reopening);
        } else if (verifyConnection || switched) {
            auto probing = _answersProbe(_browseSession);
            const bool answered = co_await std::move(probing);
            if (!answered) {
                auto reopening = _reopen(current, identity);
                co_await std::move(reopening);
            } else if (switched) {
                DiagnosticLog::record(QStringLiteral("imap_session_resumed"),
                                      {.providerHost = current.imapHost(),
                                       .oauth = current.authentication() == MailAuthentication::oauth2});
            }
        }
        const std::shared_ptr<ImapSession> session = _browseSession;
        auto running = finishWithin(_context.options().operationLimit, net::NetStage::Command, session, body(*session));
        co_await std::move(running);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // Any failure, the body's own included, costs the active session before failImapOperation
    // records the event and throws the mapped failure.
    _dropBrowseClient();
    failImapOperation(failure, current, operation, clock.monotonicMs() - started);
}

bool ImapSessionPool::_activateBrowseAccount(const ClientAccount &account)
{
    if (_browseAccountId == account.id())
        return false;
    // The departing session is parked only when its account and identity are known. It replaces
    // any older record of that account, so each account keeps at most one parked session.
    if (_browseSession && _browseAccountId && _browseIdentity) {
        std::erase_if(_parkedSessions, [&](const Parked &p) { return p.accountId == *_browseAccountId; });
        _parkedSessions.push_back({*_browseAccountId, _browseSession, *_browseIdentity, _context.clock().now()});
    }
    _browseSession.reset();
    _browseIdentity.reset();
    clearSelection();
    _browseAccountId = account.id();
    const auto own = std::find_if(_parkedSessions.begin(), _parkedSessions.end(),
                                  [&](const Parked &p) { return p.accountId == account.id(); });
    if (own != _parkedSessions.end()) {
        _browseSession = own->client;
        _browseIdentity = own->identity;
        _parkedSessions.erase(own);
    }
    _evictParked();
    return true;
}

void ImapSessionPool::_evictParked()
{
    const QDateTime now = _context.clock().now();
    const qint64 lifetimeMs = std::chrono::milliseconds(kParkedLifetime).count();
    // Oldest first; the count is taken at each record, so once enough have
    // gone the younger ones stay.
    for (auto it = _parkedSessions.begin(); it != _parkedSessions.end();) {
        // For example, with a limit of 5 and 6 parked, the first two records go (6, then 5, is not
        // below 5). The rest stay while younger than 300 s and connected, leaving 4 beside the
        // active session.
        const bool keep = int(_parkedSessions.size()) < _parkLimit && it->parkedAt.msecsTo(now) < lifetimeMs
            && it->client->isConnected();
        if (keep) {
            ++it;
            continue;
        }
        const std::shared_ptr<ImapSession> client = it->client;
        it = _parkedSessions.erase(it);
        if (client->isConnected())
            client->disconnect();
    }
}

void ImapSessionPool::_dropBrowseClient()
{
    // The pointer is exchanged before disconnecting, so the pool no longer refers to the session
    // once it closes.
    const std::shared_ptr<ImapSession> former = std::exchange(_browseSession, nullptr);
    _browseIdentity.reset();
    _browseAccountId.reset();
    clearSelection();
    if (former && former->isConnected())
        former->disconnect();
}

QCoro::Task<void> ImapSessionPool::_reopen(const ClientAccount &account, const QString &identity)
{
    // Dropping also clears the account id, which is set again below. If connect throws, the pool
    // is left with no active session.
    _dropBrowseClient();
    auto connecting = _connector.connect(account);
    std::shared_ptr<ImapSession> session = co_await std::move(connecting);
    _browseSession = std::move(session);
    _browseIdentity = identity;
    _browseAccountId = account.id();
}

QCoro::Task<bool> ImapSessionPool::_answersProbe(std::shared_ptr<ImapSession> session) const
{
    // A dead connection is noticed here and only costs a reconnection; what
    // went wrong is not worth reporting.
    try {
        auto probing = session->noop();
        co_await std::move(probing);
        co_return true;
    } catch (...) {
        co_return false;
    }
}

} // namespace veltrano::gateway
