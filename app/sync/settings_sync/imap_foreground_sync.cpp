/*
 * Runs one settings synchronisation over a list of accounts inside the store's operation gate,
 * collecting outcomes instead of stopping at the first error. For each account that takes part, it
 * runs key set-up, then the base journal, then each routed record kind. Each stage is wrapped by
 * outcomeOf, which turns its exceptions into done, failed or signIn and keeps the first lasting
 * failure sentence. Counters and _lastingFailure are reset at the start of the run and filled as
 * stages finish, and the run throws a single MailFailure at the end if anything failed.
 */
#include "sync/settings_sync/imap_foreground_sync.h"

#include "core/errors.h"
#include "domain/mail_failure.h"
#include "mail/gateway/mail_provider.h"
#include "sync/mailbox_key/mailbox_key_setup.h"
#include "sync/settings_sync/mailbox_record_sync.h"
#include "sync/settings_sync/settings_stage.h"

namespace veltrano {

namespace {

// Sync-meta key whose value is the id of the account that carries the appearance.
const QString kPreferencesAccount = QStringLiteral("imap-preferences-account");

} // namespace

ImapForegroundSync::ImapForegroundSync(ClientStore &store, gateway::MailGateway &gateway, ImapKeyVault vault)
    : _store(&store), _gateway(&gateway), _vault(vault)
{
}

bool ImapForegroundSync::hasRoute(const QString &recordId) { return _store->isImapManaged(recordId); }

bool ImapForegroundSync::isAppearanceAccount(const ClientAccount &account)
{
    return _store->syncMeta(kPreferencesAccount) == account.id();
}

bool ImapForegroundSync::takesPart(const ClientAccount &account)
{
    // Any non-Graph account takes part. A Graph account takes part only when it is marked for
    // automatic switch, routes a signature or identity record, or carries the appearance.
    if (!gateway::isGraph(account))
        return true;
    return _store->syncMeta(MailboxKeySetup::autoSwitchKey(account.id())) == QLatin1String("true")
        || hasRoute(QStringLiteral("signature:") + account.id()) || hasRoute(QStringLiteral("identity:") + account.id())
        || isAppearanceAccount(account);
}

void ImapForegroundSync::count(int pending, std::size_t heads)
{
    // Each journal adds its pending count. A journal with two or more heads adds exactly one
    // conflict, however many heads it has.
    _queuedCount += pending;
    if (heads > 1)
        ++_conflictCount;
}

QCoro::Task<bool> ImapForegroundSync::synchronize(QList<ClientAccount> accounts, FlowContext flow)
{
    // accounts is captured by copy, so the gated task keeps its own list.
    auto running = _store->operationGate().run(std::move(flow), [this, accounts](FlowContext held) {
        return synchronizeHere(accounts, std::move(held));
    });
    co_return co_await std::move(running);
}

QCoro::Task<bool> ImapForegroundSync::synchronizeHere(QList<ClientAccount> accounts, FlowContext flow)
{
    _conflictCount = 0;
    _queuedCount = 0;
    _lastingFailure.reset();
    bool failed = false;
    bool anyKey = false;
    for (const ClientAccount &account : accounts) {
        if (!takesPart(account))
            continue;
        // Each stage's outcome: a failure marks the run, a sign-in failure
        // also skips the rest of the account.
        const auto stage = [&failed](Outcome outcome) {
            // Only signIn returns false, so a failed stage still lets the account go on to its
            // next stage.
            failed = failed || outcome != Outcome::done;
            return outcome != Outcome::signIn;
        };
        auto settingUp = outcomeOf(setUp(account, flow));
        if (!stage(co_await std::move(settingUp)))
            continue;

        std::optional<ImapJournal> journal;
        auto journaling = outcomeOf(baseJournal(account, journal, anyKey));
        const Outcome base = co_await std::move(journaling);
        // What the journal holds in memory counts, after a failure too.
        if (journal)
            count(journal->pendingCount(), journal->heads().size());
        if (!stage(base))
            continue;

        for (const MailboxRecordKind kind :
             {MailboxRecordKind::signature, MailboxRecordKind::identity, MailboxRecordKind::appearance}) {
            // Appearance runs only on the appearance account; signature and identity run only
            // where the store routes that record id.
            const bool runs = kind == MailboxRecordKind::appearance ? isAppearanceAccount(account)
                                                                    : hasRoute(mailboxRecordId(kind, account.id()));
            if (!runs)
                continue;
            auto syncing = outcomeOf(record(account, kind, flow));
            if (!stage(co_await std::move(syncing)))
                break;
        }
    }
    // If an appearance account is recorded but missing from the given list, the run is marked
    // failed even though no stage threw.
    const std::optional<QString> appearanceAccount = _store->syncMeta(kPreferencesAccount);
    if (appearanceAccount
        && std::none_of(accounts.begin(), accounts.end(),
                        [&](const ClientAccount &account) { return account.id() == *appearanceAccount; }))
        failed = true;
    // Ends as whether any account had a key this run; baseJournal may already have set it true
    // during the run.
    _active = anyKey;
    if (failed)
        throw MailFailure(
            QStringLiteral("Encrypted IMAP retry could not finish. Saved changes remain on this device."));
    co_return anyKey;
}

// The run reports one failure for all failed stages; of their sentences only
// the first lasting one is kept, for the status line.
QCoro::Task<ImapForegroundSync::Outcome> ImapForegroundSync::outcomeOf(QCoro::Task<void> stage)
{
    // Sign-in errors are caught before MailFailure. Any other std::exception counts as failed
    // without a sentence, and exceptions not derived from std::exception propagate.
    try {
        co_await std::move(stage);
        co_return Outcome::done;
    } catch (const MailSignInUnavailable &) {
        co_return Outcome::signIn;
    } catch (const MailSignInRejected &) {
        co_return Outcome::signIn;
    } catch (const MailFailure &failure) {
        if (!failure.transient() && !_lastingFailure)
            _lastingFailure = failure.message();
        co_return Outcome::failed;
    } catch (const std::exception &) {
        co_return Outcome::failed;
    }
}

QCoro::Task<void> ImapForegroundSync::setUp(ClientAccount account, FlowContext flow)
{
    const QString stateKey = MailboxKeySetup::bootstrapKey(account.id());
    const std::optional<QString> state = _store->syncMeta(stateKey);
    // Does nothing unless the account is marked for automatic switch and its bootstrap state is
    // neither ready nor needs-recovery. An absent state still runs set-up.
    if (_store->syncMeta(MailboxKeySetup::autoSwitchKey(account.id())) != QLatin1String("true")
        || state == QLatin1String("ready") || state == QLatin1String("needs-recovery"))
        co_return;
    try {
        const MailboxKeySetup setup(*_store, account, _vault);
        auto enabling = setup.enableAutomatic(*_gateway, flow);
        co_await std::move(enabling);
    } catch (const MailboxKeyRecoveryRequired &) {
        // Another device set this mailbox up: the key must come by QR code
        // or backup, and set-up stops until a restore moves the state on.
        _store->setSyncMeta(stateKey, QStringLiteral("needs-recovery"));
    }
}

QCoro::Task<void> ImapForegroundSync::baseJournal(ClientAccount account, std::optional<ImapJournal> &journal,
                                                  bool &anyKey)
{
    auto reading = _vault.read(account.id());
    const std::optional<QString> keyText = co_await std::move(reading);
    // Without a key, an account that routes nothing finishes quietly, but one that routes
    // something fails with StateError.
    if (!keyText) {
        if (!hasRoute(QStringLiteral("signature:") + account.id()) && !hasRoute(QStringLiteral("identity:") + account.id())
            && !isAppearanceAccount(account))
            co_return;
        throw StateError(QStringLiteral("Shared key missing."));
    }
    _active = true;
    anyKey = true;
    const ImapExperiment key = ImapExperiment::parse(*keyText, mailboxOf(account));
    // The journal is emplaced before load, so the caller can count it even if load or synchronize
    // throws.
    journal.emplace(
        storedSettingsJournal(*_store, QStringLiteral("imap-journal-v1:") + key.group(), key, RandomSource::secure()));
    auto loading = journal->load();
    co_await std::move(loading);
    gateway::MailGateway *gateway = _gateway;
    const QString group = key.group();
    // No canContinue is passed, so this synchronisation is not interrupted from here. The
    // callbacks copy the gateway pointer, account and group.
    auto syncing = journal->synchronize(
        [gateway, account, group](std::optional<std::int64_t> validity, std::int64_t after) {
            return gateway->readEncryptedTestChanges(account, group, validity, after);
        },
        [gateway, account, group](QString envelope) {
            return gateway->appendEncryptedTest(account, group, std::move(envelope));
        });
    co_await std::move(syncing);
}

// Throws StateError carrying the caller's sentence when the vault holds no key for the account.
QCoro::Task<QString> ImapForegroundSync::keyText(ClientAccount account, QString missing)
{
    auto reading = _vault.read(account.id());
    const std::optional<QString> text = co_await std::move(reading);
    if (!text)
        throw StateError(missing);
    co_return *text;
}

// Opens the record flow with the account's key, synchronises it, and counts the journal it
// returns.
QCoro::Task<void> ImapForegroundSync::record(ClientAccount account, MailboxRecordKind kind, FlowContext flow)
{
    auto reading = keyText(account, kind == MailboxRecordKind::signature
                                        ? QStringLiteral("Shared signature key is missing.")
                                        : QStringLiteral("Shared settings key is missing."));
    const QString key = co_await std::move(reading);
    auto opening = MailboxRecordSync::open(*_store, *_gateway, account, key, kind);
    const MailboxRecordSync sync = co_await std::move(opening);
    auto syncing = sync.synchronize(flow);
    const ImapJournal journal = co_await std::move(syncing);
    count(journal.pendingCount(), journal.heads().size());
}

} // namespace veltrano
