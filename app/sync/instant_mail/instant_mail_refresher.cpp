/*
 * Turns refresh requests into at most one running loop per account. request() stores the newest
 * account under its id in _requested and spawns runLoop() unless _inFlight already holds a Loop
 * for that id; every caller then awaits that Loop's outcome. drain() repeatedly takes the pending
 * request out and runs refreshOnce(), which rechecks the account through current() between
 * asynchronous steps and returns false as soon as it may not go on. stop() raises _stopped, drops
 * pending requests, waits for the loops, then closes the gateways cached by gatewayOf().
 */
#include "sync/instant_mail/instant_mail_refresher.h"

#include "core/async/shared_outcome.h"
#include "core/async/spawn.h"
#include "core/failure_type_name.h"
#include "core/utc_timestamp.h"
#include "data/cache/mailbox_cache_changed.h"
#include "diagnostics/diagnostic_log.h"
#include "sync/new_mail/new_mail_tracker.h"
#include "sync/new_mail/stale_new_mail_snapshot.h"

#include <algorithm>

namespace veltrano::instant_mail {

// The completion of one account's loop, shared with every request that
// joined it.
struct InstantMailRefresher::Loop {
    async::SharedOutcome<bool> done;
};

namespace {

// Compares identity and server settings, with the host compared case-insensitively. The password
// must also match, except for OAuth accounts.
bool sameAccount(const ClientAccount &stored, const ClientAccount &given)
{
    if (stored.email() != given.email() || stored.username() != given.username() ||
        stored.imapHost().compare(given.imapHost(), Qt::CaseInsensitive) != 0 ||
        stored.imapPort() != given.imapPort() || stored.imapStartTls() != given.imapStartTls() ||
        stored.authentication() != given.authentication() || stored.oauthProvider() != given.oauthProvider())
        return false;
    // OAuth tokens may have been renewed meanwhile; a password may not.
    return stored.authentication() == MailAuthentication::oauth2 || stored.password() == given.password();
}

} // namespace

InstantMailRefresher::InstantMailRefresher(MailboxCache &cache, GatewayFor gatewayFor, ReadAccounts readAccounts,
                                           ClientStore &store, MailNotifications &notifications, Clock &clock)
    : _cache(cache), _gatewayFor(std::move(gatewayFor)), _readAccounts(std::move(readAccounts)), _store(store),
      _notifications(notifications), _clock(clock)
{
}

InstantMailRefresher::~InstantMailRefresher() = default;

bool InstantMailRefresher::enabled(const ClientAccount &account)
{
    // backgroundEnabled and autoSync count as on unless they hold a literal "false", so a missing
    // setting leaves them on. mailNotifications must be exactly "true", and a hidden-account entry
    // of "true" excludes this account.
    return !_stopped && _store.syncMeta(QStringLiteral("backgroundEnabled")) != u"false" &&
           _store.syncMeta(QStringLiteral("autoSync")) != u"false" &&
           _store.syncMeta(QStringLiteral("mailNotifications")) == u"true" &&
           _store.syncMeta(QStringLiteral("hidden-account:") + account.id()) != u"true";
}

QCoro::Task<std::optional<ClientAccount>> InstantMailRefresher::current(ClientAccount account)
{
    if (!enabled(account))
        co_return std::nullopt;
    auto reading = _readAccounts();
    const QList<ClientAccount> accounts = co_await std::move(reading);
    // Checked again after reading the vault, because settings or stop() may have changed during
    // the await.
    if (!enabled(account))
        co_return std::nullopt;
    for (const ClientAccount &stored : accounts) {
        if (stored.id() != account.id())
            continue;
        // An account that lost its credential or no longer matches ends the search with nothing,
        // without looking at further entries.
        if (!stored.hasMailCredential() || !sameAccount(stored, account))
            co_return std::nullopt;
        co_return stored;
    }
    co_return std::nullopt;
}

QCoro::Task<void> InstantMailRefresher::request(ClientAccount account)
{
    if (_stopped)
        co_return;
    const QString id = account.id();
    // insert_or_assign keeps only the newest account per id, so many requests during one refresh
    // collapse into one further refresh.
    _requested.insert_or_assign(id, std::move(account));
    // The first request for an id starts the loop; later requests join it and complete together.
    std::shared_ptr<Loop> loop = _inFlight.value(id);
    if (!loop) {
        loop = std::make_shared<Loop>();
        _inFlight.insert(id, loop);
        async::spawn(runLoop(id, loop));
    }
    (void)co_await loop->done;
}

QCoro::Task<void> InstantMailRefresher::runLoop(QString accountId, std::shared_ptr<Loop> loop)
{
    std::exception_ptr failure;
    try {
        do {
            auto draining = drain(accountId);
            co_await std::move(draining);
        } while (!_stopped && _requested.count(accountId) != 0);
    } catch (...) {
        failure = std::current_exception();
    }
    // Removed before the outcome is set, so a request made after this point starts a new loop
    // instead of joining a finished one. The comparison leaves any other Loop stored under the id
    // in place.
    if (_inFlight.value(accountId) == loop)
        _inFlight.remove(accountId);
    if (failure)
        loop->done.setFailure(failure);
    else
        loop->done.setValue(true);
}

std::shared_ptr<MailAccess> InstantMailRefresher::gatewayOf(const ClientAccount &account)
{
    // One gateway per account id, created on first use and kept until stop() closes it.
    std::shared_ptr<MailAccess> gateway = _gateways.value(account.id());
    if (!gateway) {
        gateway = _gatewayFor(account);
        _gateways.insert(account.id(), gateway);
    }
    return gateway;
}

// True when the refresh completed; false when it ended quietly.
QCoro::Task<bool> InstantMailRefresher::refreshOnce(ClientAccount account)
{
    const std::int64_t startedMs = _clock.monotonicMs();
    auto checking = current(account);
    std::optional<ClientAccount> now = co_await std::move(checking);
    if (!now)
        co_return false;
    // The token ties the later saves and canClaim to this refresh.
    auto capturing = _cache.captureRefresh(*now);
    const MailboxCacheRefresh token = co_await std::move(capturing);
    const std::shared_ptr<MailAccess> gateway = gatewayOf(*now);
    auto listing = gateway->folders(*now);
    const QList<MailFolder> folders = co_await std::move(listing);
    auto again = current(*now);
    now = co_await std::move(again);
    if (!now)
        co_return false;
    // Only a selectable folder with the inbox role qualifies; without one the refresh ends
    // quietly.
    const auto inbox = std::find_if(folders.begin(), folders.end(), [](const MailFolder &f) {
        return f.role() == u"inbox" && f.selectable();
    });
    if (inbox == folders.end())
        co_return false;
    const QString inboxPath = inbox->path();
    NewMailTracker tracker(_store, _notifications, _clock);
    // Taken before the messages are fetched, then passed to observe() through options.snapshot.
    const NewMailSnapshot snapshot = tracker.capture(*now, inboxPath);
    auto fetching = gateway->messages(*now, inboxPath);
    const QList<MailItem> messages = co_await std::move(fetching);
    auto third = current(*now);
    now = co_await std::move(third);
    if (!now)
        co_return false;
    auto savingFolders = _cache.saveFolders(*now, folders, token);
    co_await std::move(savingFolders);
    auto savingHeaders = _cache.saveHeaders(*now, inboxPath, messages, token);
    co_await std::move(savingHeaders);
    NewMailObservation options;
    options.snapshot = snapshot;
    MailboxCache *cache = &_cache;
    // Captures the cache pointer and the token by value; canClaim answers with the cache's
    // isRefreshCurrent for this token.
    options.canClaim = [cache, token] { return cache->isRefreshCurrent(token); };
    const ClientAccount checked = *now;
    // Captures this, so the refresher must outlive observe(). Each call rechecks the settings and
    // the vault through current().
    options.canPublish = [this, checked]() -> QCoro::Task<bool> {
        auto checking = current(checked);
        co_return (co_await std::move(checking)).has_value();
    };
    options.onAlertOutcome = [](const QString &outcome) {
        DiagnosticLog::record(QStringLiteral("gmail_alert_") + outcome);
    };
    auto observing = tracker.observe(*now, inboxPath, messages, options);
    const bool found = co_await std::move(observing);
    auto last = current(*now);
    now = co_await std::move(last);
    if (!now)
        co_return false;
    // The timestamp and status are written only after a last check, so nothing is recorded for an
    // account that changed during observe().
    _store.setSyncMeta(QStringLiteral("instantMailLastRefreshAt"), formatUtcTimestamp(_clock.now()));
    DiagnosticLog::record(found ? QStringLiteral("gmail_refresh_new_unread") : QStringLiteral("gmail_refresh_no_new_unread"),
                          {.elapsedMilliseconds = _clock.monotonicMs() - startedMs});
    _store.setSyncMeta(QStringLiteral("instantMailStatus"), refresher_status::watching);
    co_return true;
}

QCoro::Task<void> InstantMailRefresher::drain(QString accountId)
{
    bool retried = false;
    while (!_stopped && _requested.count(accountId) != 0) {
        // The entry is taken out before refreshing, so a request that arrives meanwhile queues one
        // further pass.
        auto taken = _requested.extract(accountId);
        const ClientAccount account = std::move(taken.mapped());
        const std::int64_t startedMs = _clock.monotonicMs();
        std::exception_ptr failure;
        try {
            auto refreshing = refreshOnce(account);
            co_await std::move(refreshing);
        } catch (...) {
            failure = std::current_exception();
        }
        // After a success the loop goes on only if a new request arrived meanwhile.
        if (!failure)
            continue;
        // A failure after stop() is dropped without a log entry or status change.
        if (_stopped)
            co_return;
        // At most one such retry per drain() call; a second conflict is logged like any other
        // failure.
        if (!retried && (failureIs<MailboxCacheChanged>(failure) || failureIs<StaleNewMailSnapshot>(failure))) {
            // One immediate retry: another writer won the cache or the
            // snapshot; a newer request, if any, serves as the retry.
            if (_requested.count(accountId) == 0)
                _requested.insert_or_assign(accountId, account);
            retried = true;
            continue;
        }
        // Other failures are logged and shown in the status; the loop then waits for a new request
        // instead of retrying.
        DiagnosticLog::record(QStringLiteral("gmail_refresh_failed"),
                              {.elapsedMilliseconds = _clock.monotonicMs() - startedMs,
                               .failureType = failureTypeName(failure)});
        _store.setSyncMeta(QStringLiteral("instantMailStatus"), refresher_status::retrying);
    }
}

QCoro::Task<void> InstantMailRefresher::stop()
{
    // Set before anything awaits, so enabled() and the drain loops stop at their next check.
    _stopped = true;
    _requested.clear();
    // Copied first, because each runLoop removes itself from _inFlight as it ends.
    const QList<std::shared_ptr<Loop>> loops = _inFlight.values();
    for (const std::shared_ptr<Loop> &loop : loops) {
        try {
            (void)co_await loop->done;
        } catch (...) {
            // The loop's own requester sees its failure.
        }
    }
    const QList<std::shared_ptr<MailAccess>> gateways = _gateways.values();
    _gateways.clear();
    for (const std::shared_ptr<MailAccess> &gateway : gateways) {
        try {
            auto closing = gateway->closeBrowsing();
            co_await std::move(closing);
        } catch (...) {
            // Closing parked sessions is best effort.
        }
    }
}

} // namespace veltrano::instant_mail
