/*
 * Runs one background check while holding the store's operation gate. It filters the accounts,
 * builds a list of mail units and a list of maintenance units as closures over the per-run state,
 * then works through each list round-robin from a cursor stored in the meta table. Work stops at
 * maxUnits or when the monotonic time budget runs out. runUnit turns each unit's exception into
 * run flags, and allowed() is checked between units and also handed to maintenance units. The
 * status text, timestamps and return value all come from the run counters at the end.
 */
#include "sync/background/background_runner.h"

#include "core/failure_type_name.h"
#include "core/utc_timestamp.h"
#include "data/gate/sync_operation_failures.h"
#include "data/gate/sync_operation_gate.h"
#include "diagnostics/diagnostic_log.h"
#include "domain/mail_failure.h"
#include "mail/oauth/oauth_failure.h"
#include "sync/new_mail/new_mail_tracker.h"
#include "sync/new_mail/stale_new_mail_snapshot.h"

namespace veltrano {

// Per-run state. startedMs anchors the time budget, used counts units of both lists against
// maxUnits, and successes counts completed mail units only. failed and interrupted are set by
// runUnit.
struct BackgroundRunner::Run {
    std::int64_t startedMs = 0;
    bool failed = false;
    bool interrupted = false;
    int used = 0;
    int successes = 0;
};

namespace {

// Returns the first folder whose role is "inbox" and that is selectable; a non-selectable inbox is
// skipped. When none matches, saveInbox turns the nullopt into a MailFailure.
std::optional<MailFolder> selectableInbox(const QList<MailFolder> &folders)
{
    for (const MailFolder &folder : folders)
        if (folder.role() == u"inbox" && folder.selectable())
            return folder;
    return std::nullopt;
}

} // namespace

BackgroundRunner::BackgroundRunner(BackgroundRunnerInputs inputs) : _in(std::move(inputs)) {}

bool BackgroundRunner::switchedOff() const
{
    // Only the exact value "false" in either key switches the runner off; an absent key or any
    // other value leaves it on.
    return _in.store.syncMeta(QStringLiteral("backgroundEnabled")) == u"false" ||
           _in.store.syncMeta(QStringLiteral("autoSync")) == u"false";
}

bool BackgroundRunner::allowed(const Run &run) const
{
    // The checks run in order: the stop callback, then the time budget, then the switch-off flags.
    // For example, a run started at 10 000 ms with a 150 000 ms budget is refused from 160 000 ms
    // on. The flags are re-read from the store, so switching background off mid-run stops the next
    // unit.
    if (_in.shouldStop && _in.shouldStop())
        return false;
    if (_in.clock.monotonicMs() - run.startedMs >= _in.timeBudget.count())
        return false;
    return !switchedOff();
}

void BackgroundRunner::stamp(const QString &key)
{
    _in.store.setSyncMeta(key, formatUtcTimestamp(_in.clock.now()));
}

// The stored index modulo `count` (a negative one wraps); 0 when absent or
// not a decimal integer.
int BackgroundRunner::cursor(const QString &key, int count) const
{
    bool ok = false;
    const qint64 stored = _in.store.syncMeta(key).value_or(QString()).toLongLong(&ok);
    if (!ok)
        return 0;
    // C++ keeps the sign of the dividend, so stored "-1" with count 3 gives -1, corrected to 2.
    // Stored "7" gives 1. Callers pass only the size of a non-empty list, so count is never zero.
    const qint64 index = stored % count;
    return int(index < 0 ? index + count : index);
}

QCoro::Task<bool> BackgroundRunner::run()
{
    try {
        // runHeld receives the flow that holds the gate and hands it to every unit.
        auto held = _in.store.operationGate().run(FlowContext(), [this](FlowContext flow) { return runHeld(flow); });
        co_return co_await std::move(held);
    } catch (const SyncOperationBusy &) {
        // A busy gate means runHeld never started, so nothing was written; false asks the
        // scheduler to retry.
        co_return false;
    }
}

QCoro::Task<bool> BackgroundRunner::runUnit(Run &run, const Unit &unit, FlowContext flow)
{
    // An interruption sets only interrupted, so it never counts toward a failure status. OAuth
    // failures log their code, and any other exception logs its type name. No branch rethrows, so
    // one failing account does not end the run.
    try {
        auto running = unit(flow);
        co_await std::move(running);
        co_return true;
    } catch (const SyncOperationInterrupted &) {
        run.interrupted = true;
        co_return false;
    } catch (const OAuthFailure &failure) {
        run.failed = true;
        DiagnosticLog::record(QStringLiteral("background_oauth_failure"), {.failureType = failure.code()});
        co_return false;
    } catch (...) {
        run.failed = true;
        DiagnosticLog::record(QStringLiteral("background_unit_failure"),
                              {.failureType = failureTypeName(std::current_exception())});
        co_return false;
    }
}

QCoro::Task<BackgroundRunner::SavedInbox> BackgroundRunner::saveInbox(ClientAccount account, const Run &run,
                                                                       std::function<void(const QString &)> beforeFetch)
{
    // The refresh token is captured before any network call, so both saves below carry the cache
    // state from the start of the check.
    auto capturing = _in.cache.captureRefresh(account);
    const MailboxCacheRefresh token = co_await std::move(capturing);
    auto listing = _in.mail.folders(account);
    const QList<MailFolder> folders = co_await std::move(listing);
    // The run is re-checked between listing the folders and fetching the messages. A refusal
    // throws SyncOperationInterrupted, which runUnit records as an interruption.
    if (!allowed(run))
        throw SyncOperationInterrupted();
    const std::optional<MailFolder> inbox = selectableInbox(folders);
    if (!inbox)
        throw MailFailure(QStringLiteral("No inbox available."));
    if (beforeFetch)
        beforeFetch(inbox->path());
    auto fetching = _in.mail.messages(account, inbox->path());
    const QList<MailItem> messages = co_await std::move(fetching);
    // Nothing is saved until both fetches have succeeded; folders are saved before headers.
    auto savingFolders = _in.cache.saveFolders(account, folders, token);
    co_await std::move(savingFolders);
    auto savingHeaders = _in.cache.saveHeaders(account, inbox->path(), messages, token);
    co_await std::move(savingHeaders);
    co_return SavedInbox{token, inbox, messages};
}

QCoro::Task<void> BackgroundRunner::imapMail(ClientAccount account, const Run &run)
{
    // The snapshot is taken through beforeFetch, after the inbox path is known and before its
    // messages are requested.
    NewMailTracker tracker(_in.store, _in.notifications, _in.clock);
    std::optional<NewMailSnapshot> snapshot;
    auto listing = saveInbox(account, run, [&](const QString &inbox) { snapshot = tracker.capture(account, inbox); });
    const SavedInbox saved = co_await std::move(listing);
    const MailboxCacheRefresh &token = saved.token;
    const QList<MailItem> &messages = saved.messages;
    const std::optional<MailFolder> inbox = saved.inbox;
    NewMailObservation options;
    options.snapshot = snapshot;
    MailboxCache *cache = &_in.cache;
    // The lambda holds a pointer to the cache and a copy of the token, so the tracker can ask
    // later whether this refresh is still current.
    options.canClaim = [cache, token] { return cache->isRefreshCurrent(token); };
    std::exception_ptr tracking;
    try {
        auto observing = tracker.observe(account, inbox->path(), messages, options);
        co_await std::move(observing);
    } catch (const StaleNewMailSnapshot &) {
        throw;
    } catch (...) {
        tracking = std::current_exception();
    }
    if (tracking)
        _in.store.setSyncMeta(QStringLiteral("notificationStatus"),
                              QStringLiteral("Mail alert tracking needs another check."));
    // The prefetch runs only when the host name, lowercased, contains "yahoo." and the run is
    // still allowed.
    if (!account.imapHost().toLower().contains(QLatin1String("yahoo.")) || !allowed(run))
        co_return;
    // Reading ahead one unread body, for a provider whose own listing is
    // slow to return bodies later; any failure only skips it.
    try {
        auto cached = _in.cache.messages(account, inbox->path());
        const QList<MailItem> saved = co_await std::move(cached);
        for (const MailItem &item : saved) {
            // The loop breaks after the first unread item without a loaded body, whether or not a
            // body came back, so a run makes at most one prefetch.
            if (item.read() || item.bodyLoaded())
                continue;
            auto prefetching = _in.mail.prefetchBody(account, item);
            const std::optional<MailItem> body = co_await std::move(prefetching);
            if (body) {
                auto saving = _in.cache.saveMessage(account, *body);
                co_await std::move(saving);
            }
            break;
        }
    } catch (...) {
    }
}

QCoro::Task<void> BackgroundRunner::graphMail(ClientAccount account, const Run &run)
{
    // This path passes no beforeFetch, so no snapshot is taken and canClaim stays unset. Tracker
    // failures propagate to runUnit, unlike in imapMail.
    DiagnosticLog::record(QStringLiteral("background_graph_check_started"));
    // A refresh token, as for IMAP: a run must not overwrite a move or delete
    // the window made in the offline copy meanwhile.
    auto listing = saveInbox(account, run, {});
    const SavedInbox saved = co_await std::move(listing);
    const QList<MailItem> &messages = saved.messages;
    const std::optional<MailFolder> inbox = saved.inbox;
    NewMailTracker tracker(_in.store, _in.notifications, _in.clock);
    NewMailObservation options;
    options.onAlertOutcome = [](const QString &outcome) {
        DiagnosticLog::record(QStringLiteral("graph_alert_") + outcome);
    };
    auto observing = tracker.observe(account, inbox->path(), messages, options);
    co_await std::move(observing);
    DiagnosticLog::record(QStringLiteral("background_graph_check_completed"));
}

QCoro::Task<bool> BackgroundRunner::runHeld(FlowContext flow)
{
    // Returning true asks for no retry when background checks are switched off.
    if (switchedOff())
        co_return true;
    Run run;
    run.startedMs = _in.clock.monotonicMs();
    // A stop request or an exhausted budget at the start ends the run before the attempt is
    // stamped.
    if (!allowed(run))
        co_return true;
    stamp(QStringLiteral("backgroundLastAttempt"));
    auto reading = _in.readAccounts();
    const QList<ClientAccount> all = co_await std::move(reading);
    QList<ClientAccount> kept;
    for (const ClientAccount &account : all) {
        // An account is kept only if it has a mail credential, matches the target when one is set,
        // and is not marked hidden.
        if (account.hasMailCredential() && (!_in.targetAccountId || account.id() == *_in.targetAccountId) &&
            _in.store.syncMeta(QStringLiteral("hidden-account:") + account.id()) != u"true")
            kept.append(account);
    }
    // The mail access receives the kept list even when it is empty.
    _in.mail.configureBrowseAccounts(kept);
    // A targeted run whose account was filtered out ends with true and writes no status.
    if (_in.targetAccountId && kept.isEmpty())
        co_return true;

    const bool targeted = _in.targetAccountId.has_value();
    QList<Unit> mailUnits;
    QList<Unit> maintenanceUnits;
    // Unit closures capture this pointer into run. They live only in the lists local to this
    // coroutine, so they never outlive run.
    const Run *current = &run;
    // Wraps a per-account maintenance function into a runner Unit, binding the account and a
    // continuation test that re-checks this run. Empty functions queue nothing.
    auto maintenance = [&](const ClientAccount &account, const BackgroundMaintenance::Unit &unit) {
        if (!unit)
            return;
        maintenanceUnits.append([this, account, unit, current](FlowContext held) {
            return unit(account, held, [this, current] { return allowed(*current); });
        });
    };
    for (const ClientAccount &account : std::as_const(kept)) {
        const QString id = account.id();
        const bool graph = account.oauthProvider() == u"microsoft_graph";
        // Automatic key set-up is queued only for non-Graph accounts in untargeted runs whose auto
        // flag is "true". An absent bootstrap value also queues it.
        if (!graph && !targeted && _in.store.syncMeta(QStringLiteral("imap-settings-auto:") + id) == u"true") {
            const std::optional<QString> bootstrap = _in.store.syncMeta(QStringLiteral("imap-settings-bootstrap:") + id);
            if (bootstrap != u"ready" && bootstrap != u"needs-recovery")
                maintenance(account, _in.maintenance.automaticKey);
        }
        if (graph)
            mailUnits.append([this, account, current](FlowContext) { return graphMail(account, *current); });
        else
            mailUnits.append([this, account, current](FlowContext) { return imapMail(account, *current); });
        // Targeted runs queue mail units only.
        if (targeted)
            continue;
        if (_in.store.syncMeta(QStringLiteral("provider-drafts:") + id) == u"true")
            maintenance(account, _in.maintenance.providerDrafts);
        // The signature and identity routes need the meta key to exist with any value. Appearance
        // runs only for the account named by imap-preferences-account.
        if (_in.store.syncMeta(QStringLiteral("imap-signature-route:signature:") + id))
            maintenance(account, _in.maintenance.signature);
        if (_in.store.syncMeta(QStringLiteral("imap-signature-route:identity:") + id))
            maintenance(account, _in.maintenance.senderName);
        if (_in.store.syncMeta(QStringLiteral("imap-preferences-account")) == id)
            maintenance(account, _in.maintenance.appearance);
    }
    if (mailUnits.isEmpty() && maintenanceUnits.isEmpty()) {
        // Reached when no account was kept in an untargeted run.
        _in.store.setSyncMeta(QStringLiteral("backgroundStatus"), background_status::noAccounts);
        co_return true;
    }

    bool allMailRan = true;
    if (!mailUnits.isEmpty()) {
        const int count = int(mailUnits.size());
        // A targeted run starts at 0 and never writes the cursor, so it does not shift the regular
        // rotation. With 3 units and a stored cursor of 2, the order is 2, 0, 1, and after unit 2
        // runs the cursor becomes 0.
        const int start = targeted ? 0 : cursor(QStringLiteral("backgroundMailCursor"), count);
        int offset = 0;
        for (; offset < count && run.used < _in.maxUnits; ++offset) {
            if (!allowed(run))
                break;
            const int index = (start + offset) % count;
            auto running = runUnit(run, mailUnits[index], flow);
            const bool completed = co_await std::move(running);
            if (!targeted)
                _in.store.setSyncMeta(QStringLiteral("backgroundMailCursor"), QString::number((index + 1) % count));
            if (completed)
                ++run.successes;
            ++run.used;
            if (run.interrupted) {
                // The interrupted unit counts as reached, so offset equals the number of units
                // attempted.
                ++offset;
                break;
            }
        }
        // False when units were left over. For example, 10 accounts with maxUnits 8 leaves it
        // false, which produces the "more queued" status.
        allMailRan = offset >= count;
    }
    // Stamped when at least one mail unit completed, even if others failed.
    if (run.successes > 0)
        stamp(QStringLiteral("backgroundLastMailCheck"));
    bool allMaintenanceRan = maintenanceUnits.isEmpty();
    // Maintenance is skipped after an interruption. It shares run.used with the mail loop, so 8
    // mail units leave no room for maintenance.
    if (!run.interrupted && !maintenanceUnits.isEmpty()) {
        const int count = int(maintenanceUnits.size());
        const int start = cursor(QStringLiteral("backgroundMaintenanceCursor"), count);
        int k = 0;
        for (; k < count && run.used < _in.maxUnits; ++k) {
            if (!allowed(run))
                break;
            const int index = (start + k) % count;
            auto running = runUnit(run, maintenanceUnits[index], flow);
            // The result is ignored; a failure has already set run.failed inside runUnit.
            co_await std::move(running);
            _in.store.setSyncMeta(QStringLiteral("backgroundMaintenanceCursor"), QString::number((index + 1) % count));
            ++run.used;
            if (run.interrupted) {
                ++k;
                break;
            }
        }
        allMaintenanceRan = k >= count;
    }
    const bool complete = !run.failed && !run.interrupted && allMailRan && allMaintenanceRan;
    QString status;
    if (run.failed)
        status = run.successes == 0 ? background_status::allFailed : background_status::someFailed;
    else
        status = complete ? background_status::completed : background_status::moreQueued;
    _in.store.setSyncMeta(QStringLiteral("backgroundStatus"), status);
    if (complete && !targeted)
        stamp(QStringLiteral("backgroundLastSuccess"));
    // The result is false only when mail units existed, none completed, and something failed. Two
    // throwing mail units give false; a lone interruption gives true.
    co_return !(!mailUnits.isEmpty() && run.successes == 0 && run.failed);
}

} // namespace veltrano
