/*
 * Performs a notification's mark-read or delete on one account without the window. perform finds
 * the account id, then enqueue runs the work behind any earlier action with the same gate file in
 * this process, and the SyncOperationGate on that file orders it against other processes until a
 * deadline. runForAccount does the work through a leased gateway mailbox: it reads the account
 * from the vault, finds Inbox and Trash in the mail cache or else from the server, picks the
 * cached message or a placeholder, and moves or marks it. Cache failures are swallowed; mailbox
 * failures end the lease unhealthy and are rethrown. resolve refreshes OAuth tokens and writes
 * changed ones back to the vault.
 */
#include "sync/notification_actions/background_mail_notification_action.h"

#include "core/async/shared_outcome.h"
#include "data/cache/mailbox_cache.h"
#include "data/gate/sync_operation_failures.h"
#include "data/gate/sync_operation_gate.h"
#include "data/local/local_data.h"
#include "data/local/local_data_failures.h"
#include "data/signin/imap_login_policy.h"
#include "data/vaults/account_vault.h"
#include "data/vaults/mail_cache_vault.h"
#include "core/failure_type_name.h"
#include "diagnostics/diagnostic_log.h"
#include "domain/mail_failure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <map>

namespace veltrano {

namespace {

// Shared by gateFile, perform and runForAccount, so a bad id and a missing account give the same
// failure.
const QString receivingAccountUnavailable = QStringLiteral("The receiving account is unavailable.");

// The tail of each gate file's queue: the last queued action's completion.
std::map<QString, std::shared_ptr<async::SharedOutcome<bool>>> &accountTails()
{
    // One process-wide map keyed by the gate file's absolute path; an entry lives only while some
    // action on that key is queued or running, since enqueue erases it when its last action ends.
    static std::map<QString, std::shared_ptr<async::SharedOutcome<bool>>> tails;
    return tails;
}

// Returns the first folder with the role that can also be selected; a non-selectable folder with
// that role is skipped, and none is returned when no folder matches, which makes the caller list
// folders from the server.
std::optional<MailFolder> firstSelectable(const QList<MailFolder> &folders, const QString &role)
{
    for (const MailFolder &folder : folders)
        if (folder.role() == role && folder.selectable())
            return folder;
    return std::nullopt;
}

// Equal access token, refresh token and expiry mean the refresh changed nothing, so resolve skips
// rewriting the vault.
bool sameTokens(const ClientAccount &a, const ClientAccount &b)
{
    return a.oauthAccessToken() == b.oauthAccessToken() && a.oauthRefreshToken() == b.oauthRefreshToken() &&
           a.oauthExpiresAtEpochSeconds() == b.oauthExpiresAtEpochSeconds();
}

// Stands in for a message the cache does not hold: it carries only the selection's ids and the
// inbox path, with a missing uid or validity set to 0 and the date at epoch 0.
MailItem placeholder(const MailNotificationSelection &selection, const QString &inbox)
{
    MailItem::Fields fields;
    fields.uid = selection.uid.value_or(0);
    fields.validity = selection.uidValidity.value_or(0);
    fields.graphId = selection.graphId;
    fields.folder = inbox;
    fields.date = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    return MailItem(fields);
}

// A Graph selection matches on its id alone; otherwise both uid and uidValidity are dereferenced,
// so this is only called for selections that perform let through as naming a message.
bool isMessage(const MailItem &item, const MailNotificationSelection &selection)
{
    if (selection.graphId)
        return item.graphId() == selection.graphId;
    return item.uid() == qint64(*selection.uid) && item.validity() == qint64(*selection.uidValidity);
}

} // namespace

// Turns an action's exception into the failure type logged in diagnostics. Catch clauses are tried
// top to bottom, so an exception matching an earlier clause is never reported as a provider
// failure even if it is also a MailFailure; anything unlisted becomes "unexpected".
QString notificationActionFailureType(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const SyncOperationInterrupted &) {
        return QStringLiteral("coordination_timeout");
    } catch (const SyncOperationBusy &) {
        return QStringLiteral("local_storage_busy");
    } catch (const MailSignInUnavailable &) {
        return QStringLiteral("provider_sign_in_unavailable");
    } catch (const MailSignInRejected &) {
        return QStringLiteral("provider_sign_in_rejected");
    } catch (const MailMoveUncertain &) {
        return QStringLiteral("move_uncertain");
    } catch (const LocalDataCorrupt &) {
        return QStringLiteral("local_data_corrupt");
    } catch (const LocalDataKeyUnavailable &) {
        return QStringLiteral("local_key_unavailable");
    } catch (const MailFailure &mail) {
        // Any other MailFailure is split by whether it reports itself as transient.
        return mail.transient() ? QStringLiteral("provider_transient") : QStringLiteral("provider_rejected");
    } catch (...) {
        return QStringLiteral("unexpected");
    }
}

BackgroundMailNotificationAction::BackgroundMailNotificationAction(NotificationActionEnvironment environment)
    : _env(std::move(environment))
{
}

// For account "a1" in folder "/s" this gives "/s/notification-action-a1.db"; an invalid id throws
// instead, so no separator or ".." in an id can reach the path.
QString BackgroundMailNotificationAction::gateFile(const QString &supportFolder, const QString &accountId)
{
    // Callers check the id first; this is the last line of defence before
    // the id becomes part of a path.
    if (!MailNotificationSelection::isValidAccountId(accountId))
        throw MailFailure(receivingAccountUnavailable);
    return QDir(supportFolder).filePath(QStringLiteral("notification-action-") + accountId + QStringLiteral(".db"));
}

// The payload's account id wins; otherwise a monitor id is looked up as the
// "notification-monitor:<monitor>" meta value. With neither, or with no stored value, the result
// is an empty string, which perform rejects as an unavailable account.
QCoro::Task<QString> BackgroundMailNotificationAction::accountIdOf(Environment env, MailNotificationSelection selection)
{
    if (selection.accountId)
        co_return *selection.accountId;
    if (!selection.monitor)
        co_return QString();
    auto opening = LocalData::open(env->supportFolder, env->secureStore, env->clock);
    LocalData data = co_await std::move(opening);
    std::optional<QString> id;
    try {
        id = data.settings().syncMeta(QStringLiteral("notification-monitor:") + *selection.monitor);
    } catch (...) {
        // The store is closed before the failure propagates, so neither path leaves it open.
        data.close();
        throw;
    }
    data.close();
    co_return id.value_or(QString());
}

QCoro::Task<void> BackgroundMailNotificationAction::run(MailNotificationIntent intent) const
{
    // The environment is copied into a shared pointer that the task owns, which is why the action
    // object may be destroyed while the task runs.
    return perform(std::make_shared<const NotificationActionEnvironment>(_env), std::move(intent));
}

QCoro::Task<void> BackgroundMailNotificationAction::perform(Environment env, MailNotificationIntent intent)
{
    // Open, reply and any other action end here quietly, as do selections that name no message.
    if (intent.action != MailNotificationAction::markRead && intent.action != MailNotificationAction::remove)
        co_return;
    if (!intent.selection.namesMessage())
        co_return;
    // The support folder must exist before the gate file and the stores are created in it.
    if (!QDir().mkpath(env->supportFolder))
        throw StateError(QStringLiteral("The application folder could not be created."));
    auto finding = accountIdOf(env, intent.selection);
    const QString accountId = co_await std::move(finding);
    // An empty or malformed id, including one read from the meta value, fails here before a path
    // is built from it.
    if (!MailNotificationSelection::isValidAccountId(accountId))
        throw MailFailure(receivingAccountUnavailable);
    const QString path = gateFile(env->supportFolder, accountId);
    // The queue key is the absolute path, so two spellings of the same support folder still share
    // one queue.
    const QString key = QFileInfo(path).absoluteFilePath();
    // Everything the work needs is captured by value, since it runs only after earlier actions on
    // this key have finished.
    auto queued = enqueue(env, key, [env, intent, accountId, path]() -> QCoro::Task<void> {
        QFile gate(path);
        // The gate file is created empty when missing, and only its existence matters before the
        // gate is opened on it.
        if (!gate.exists() && !gate.open(QIODevice::WriteOnly))
            throw StateError(QStringLiteral("The notification action could not be coordinated."));
        gate.close();
        ImapLoginPolicy::configureDirectory(env->supportFolder, env->clock);
        // The gate's wait budget starts now: with the clock at 1000 ms and the default 25 s, the
        // predicate below holds until 26000 ms.
        const std::int64_t deadline = env->clock.monotonicMs() + env->gateWait.count();
        Clock *clock = &env->clock;
        const SyncOperationGate operationGate = SyncOperationGate::forDatabase(path, env->clock);
        auto gated = operationGate.run(
            FlowContext(),
            [env, intent, accountId](FlowContext) -> QCoro::Task<void> {
                // The action itself runs only inside the gate, after the in-process queue has let
                // this call through.
                auto working = runForAccount(env, intent, accountId);
                co_await std::move(working);
            },
            [clock, deadline] { return clock->monotonicMs() < deadline; });
        co_await std::move(gated);
    });
    co_await std::move(queued);
}

// Chains work per key: each call makes itself the tail before waiting for the previous tail, so
// calls A, B, C on one key run A, then B, then C. The previous action's result or failure is
// ignored; only its completion is awaited. Work failures are held until the own outcome is set and
// the map tidied, then rethrown.
QCoro::Task<void> BackgroundMailNotificationAction::enqueue(Environment env, QString key,
                                                            std::function<QCoro::Task<void>()> work)
{
    auto &tails = accountTails();
    const auto mine = std::make_shared<async::SharedOutcome<bool>>();
    std::shared_ptr<async::SharedOutcome<bool>> previous;
    if (const auto found = tails.find(key); found != tails.end())
        previous = found->second;
    // Registering as tail before the first suspension means a call arriving while this one waits
    // queues behind it rather than beside it.
    tails[key] = mine;
    if (previous) {
        const std::int64_t startedMs = env->clock.monotonicMs();
        (void)co_await *previous;
        DiagnosticLog::record(QStringLiteral("notification_action_queue_wait"),
                              {.elapsedMilliseconds = env->clock.monotonicMs() - startedMs});
    }
    std::exception_ptr failure;
    try {
        auto working = work();
        co_await std::move(working);
    } catch (...) {
        failure = std::current_exception();
    }
    // Set even when the work failed, so the next queued action is never left waiting.
    mine->setValue(true);
    // Only the current tail may erase the entry; if another call queued after this one, the entry
    // already points to that call and stays.
    if (const auto found = tails.find(key); found != tails.end() && found->second == mine)
        tails.erase(found);
    if (failure)
        std::rethrow_exception(failure);
}

// The first refresher that supports the account is used, in the environment's list order; without
// one the account is returned as given. Only when the refresh changed the tokens is the vault read
// and every entry with the same id replaced, then written back.
QCoro::Task<ClientAccount> BackgroundMailNotificationAction::resolve(Environment env, ClientAccount account,
                                                                     bool forceRefresh)
{
    std::shared_ptr<OAuthAccountRefresher> refresher;
    for (const auto &candidate : env->refreshers)
        if (candidate && candidate->supports(account)) {
            refresher = candidate;
            break;
        }
    if (!refresher)
        co_return account;
    auto refreshing = refresher->refreshIfNeeded(account, forceRefresh);
    const ClientAccount refreshed = co_await std::move(refreshing);
    if (sameTokens(refreshed, account))
        co_return refreshed;
    const AccountVault vault(env->secureStore);
    auto reading = vault.read();
    QList<ClientAccount> accounts = co_await std::move(reading);
    for (ClientAccount &stored : accounts)
        if (stored.id() == refreshed.id())
            stored = refreshed;
    auto writing = vault.write(accounts);
    co_await std::move(writing);
    co_return refreshed;
}

QCoro::Task<void> BackgroundMailNotificationAction::runForAccount(Environment env, MailNotificationIntent intent,
                                                                  QString accountId)
{
    // The absolute support folder is the session namespace, so gateway sessions of different
    // folders never mix.
    const QString folderKey = QFileInfo(env->supportFolder).absoluteFilePath();
    const MailNotificationSelection &selection = intent.selection;
    std::unique_ptr<NotificationGatewayLease> lease;
    std::unique_ptr<MailboxCache> cache;
    std::exception_ptr failure;
    try {
        auto reading = AccountVault(env->secureStore).read();
        const QList<ClientAccount> accounts = co_await std::move(reading);
        QSet<QString> configured;
        std::optional<ClientAccount> account;
        // Only accounts with a mail credential count as configured; the first one with the wanted
        // id is used.
        for (const ClientAccount &candidate : accounts) {
            if (!candidate.hasMailCredential())
                continue;
            configured.insert(candidate.id());
            if (candidate.id() == accountId && !account)
                account = candidate;
        }
        // Done before acquire, which refuses unconfigured accounts, and it discards cached
        // sessions of accounts that are gone.
        env->sessions.configureAccounts(folderKey, configured);
        if (!account)
            throw MailFailure(receivingAccountUnavailable);
        // A Graph account must come with a Graph message id and any other account without one; a
        // mismatch means the notice no longer fits the stored account.
        if ((account->oauthProvider() == u"microsoft_graph") != selection.graphId.has_value())
            throw MailFailure(QStringLiteral("This mail notification is no longer valid."));
        // The lease's mailbox resolves accounts through resolve with this environment until the
        // lease is released.
        lease = env->sessions.acquire(accountId, env->mailboxFactory,
                                      [env](ClientAccount a, bool force) { return resolve(env, std::move(a), force); },
                                      folderKey);
        NotificationMailbox &mailbox = lease->mailbox();
        // A cache that cannot open is only logged; the action continues and every cache step below
        // is skipped.
        try {
            auto opening = MailboxCache::open(QDir(env->supportFolder).filePath(QStringLiteral("mail-cache.db")),
                                              MailCacheVault(env->secureStore), env->clock);
            cache = co_await std::move(opening);
        } catch (...) {
            DiagnosticLog::record(QStringLiteral("notification_cache_unavailable"),
                                  {.failureType = failureTypeName(std::current_exception())});
        }
        QList<MailFolder> folders;
        if (cache) {
            try {
                auto cached = cache->folders(*account);
                folders = co_await std::move(cached);
            } catch (...) {
                // A cached listing that fails is treated as empty, which sends the lookup to the
                // server.
                folders.clear();
            }
        }
        const bool remove = intent.action == MailNotificationAction::remove;
        std::optional<MailFolder> inbox = firstSelectable(folders, QStringLiteral("inbox"));
        std::optional<MailFolder> trash = firstSelectable(folders, QStringLiteral("trash"));
        // The server is asked only when the cache lacks a selectable Inbox, or lacks a Trash for a
        // delete.
        if (!inbox || (remove && !trash)) {
            auto listing = mailbox.folders(*account);
            folders = co_await std::move(listing);
            if (cache) {
                try {
                    auto saving = cache->saveFolders(*account, folders);
                    co_await std::move(saving);
                } catch (...) {
                    // The offline copy catches up at the next refresh.
                }
            }
            inbox = firstSelectable(folders, QStringLiteral("inbox"));
            trash = firstSelectable(folders, QStringLiteral("trash"));
        }
        if (!inbox)
            throw MailFailure(QStringLiteral("The Inbox is unavailable."));
        if (remove && !trash)
            throw MailFailure(QStringLiteral("The Trash folder is unavailable."));
        // The cached copy is preferred; a failed or missed cache lookup falls back to the
        // placeholder.
        std::optional<MailItem> message;
        if (cache) {
            try {
                auto listed = cache->messages(*account, inbox->path());
                for (const MailItem &item : co_await std::move(listed))
                    if (isMessage(item, selection)) {
                        message = item;
                        break;
                    }
            } catch (...) {
                message.reset();
            }
        }
        if (!message)
            message = placeholder(selection, inbox->path());
        // The server change comes first and decides success; the cache update after it is best
        // effort, and a failed update leaves the lease healthy.
        if (remove) {
            auto moving = mailbox.move(*account, *message, trash->path());
            co_await std::move(moving);
            if (cache) {
                try {
                    auto forgetting = cache->forgetMessage(*account, *message);
                    co_await std::move(forgetting);
                } catch (...) {
                }
            }
        } else {
            auto marking = mailbox.markRead(*account, *message);
            co_await std::move(marking);
            if (cache) {
                try {
                    MailItem::Changes read;
                    read.read = true;
                    auto saving = cache->saveMessage(*account, message->copyWith(read));
                    co_await std::move(saving);
                } catch (...) {
                }
            }
        }
        // Only a completed mailbox call keeps the session for reuse.
        lease->release(true);
    } catch (...) {
        failure = std::current_exception();
    }
    // An unhealthy release closes the session; a failure before or during acquire leaves no lease,
    // so the session for this folder and account is discarded directly.
    if (failure) {
        if (lease)
            lease->release(false);
        else
            env->sessions.discard(folderKey, accountId);
    }
    // The cache is closed on both paths, before any failure is rethrown.
    if (cache) {
        try {
            auto closing = cache->close();
            co_await std::move(closing);
        } catch (...) {
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace veltrano
