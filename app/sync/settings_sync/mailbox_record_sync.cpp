/*
 * Runs the one flow for any record kind. A sub-key derived from the mailbox key seals a journal of
 * versions, and the gateway moves sealed envelopes to and from the mailbox under the sub-key's
 * group. Every local change ends in one saveJournaled call carrying an ImapSettingsWrite. open()
 * checks route ownership; enable() then adopts or publishes the first version. After that,
 * prepare(), resolve() and restorePrevious() queue new versions, and synchronize() exchanges pages
 * and applies a new head to the record.
 */
#include "sync/settings_sync/mailbox_record_sync.h"

#include "core/crypto.h"
#include "core/encoding.h"
#include "core/errors.h"
#include "mail/settings/imap_test_changes.h"

namespace veltrano {

namespace {

const QString kRoutePrefix = QStringLiteral("imap-signature-route:");

} // namespace

ImapExperiment MailboxRecordSync::deriveSubKey(const ImapExperiment &mailboxKey, MailboxRecordKind kind)
{
    // The mailbox key's group and mailbox follow the label in the derivation input. For example,
    // group "ab12" and mailbox "box" give the tail "ab12:box", so each mailbox gets its own
    // sub-key.
    const QByteArray tail = mailboxKey.group().toUtf8() + ':' + mailboxKey.mailbox().toUtf8();
    QByteArray key = deriveFromMailboxKey(mailboxKey, mailboxRecordSubKeyLabel(kind, SubKeyPart::key) + tail);
    const QByteArray group =
        deriveFromMailboxKey(mailboxKey, mailboxRecordSubKeyLabel(kind, SubKeyPart::group) + tail).left(16);
    ImapExperiment subKey(encoding::hexEncode(group), encoding::base64Encode(key), mailboxKey.mailbox(),
                          ImapExperiment::kSubKeyPayloadLimit);
    // The raw key bytes are wiped once they are encoded into the sub-key, which takes the fixed
    // sub-key payload limit.
    crypto::secureClear(key);
    return subKey;
}

MailboxRecordSync::MailboxRecordSync(ClientStore &store, gateway::MailGateway &gateway, ClientAccount account,
                                     MailboxRecordKind kind, ImapExperiment subKey, RandomSource &random)
    : _store(&store), _gateway(&gateway), _account(std::move(account)), _kind(kind), _subKey(std::move(subKey)),
      _random(&random)
{
}

QCoro::Task<MailboxRecordSync> MailboxRecordSync::open(ClientStore &store, gateway::MailGateway &gateway,
                                                       ClientAccount account, QString keyText, MailboxRecordKind kind,
                                                       RandomSource &random)
{
    // Ownership is checked before the object is built, so open() throws notOwned instead of
    // returning a sync for a route held by another key.
    ImapExperiment subKey = ownSubKey(store, account, keyText, kind);
    co_return MailboxRecordSync(store, gateway, std::move(account), kind, std::move(subKey), random);
}

ImapExperiment MailboxRecordSync::ownSubKey(ClientStore &store, const ClientAccount &account, const QString &keyText,
                                            MailboxRecordKind kind)
{
    ImapExperiment subKey = deriveSubKey(ImapExperiment::parse(keyText, mailboxOf(account)), kind);
    const std::optional<QString> route = store.syncMeta(kRoutePrefix + mailboxRecordId(kind, account.id()));
    // With no route, sync was never switched on for this record, so any sub-key may claim it; with
    // a route, the group must match.
    bool owned = !route || *route == subKey.group();
    // The appearance record id "preferences" names no account, so a separate meta key must also
    // name this account; another account is refused even when the group matches.
    if (route && owned && kind == MailboxRecordKind::appearance)
        owned = store.syncMeta(QStringLiteral("imap-preferences-account")) == account.id();
    if (!owned)
        throw StateError(mailboxRecordSentences(kind).notOwned);
    return subKey;
}

std::optional<QString> MailboxRecordSync::accountIdOfWrites() const
{
    // Only appearance writes carry an account id, matching the extra meta key ownSubKey checks.
    return _kind == MailboxRecordKind::appearance ? std::optional(_account.id()) : std::nullopt;
}

bool MailboxRecordSync::enabled() const { return _store->isImapManaged(id()); }

std::optional<QString> MailboxRecordSync::storedVersion() const
{
    return storedMailboxRecordVersion(_kind, _store->read(id()));
}

json::Json MailboxRecordSync::payload(const json::Json &record) const
{
    // For every kind, an inner record keeps its version under "signature"; for a setting, the
    // kind's parser validates it and may throw.
    return mailboxRecordPayload(_kind, json::asString(json::memberOrNull(record, "signature")));
}

void MailboxRecordSync::checkVersions(const ImapJournal &journal) const
{
    if (!mailboxRecordChecksVersions(_kind))
        return;
    for (const json::Json &record : journal.records())
        payload(record);
}

QCoro::Task<ImapJournal> MailboxRecordSync::read() const
{
    // Versions are checked only after loading, so a stored journal holding an invalid setting
    // makes read() throw.
    ImapJournal journal = storedSettingsJournal(*_store, journalKey(), _subKey, *_random);
    auto loading = journal.load();
    co_await std::move(loading);
    checkVersions(journal);
    co_return journal;
}

ImapTestPageReader MailboxRecordSync::fetch() const
{
    // Captures this, so the returned reader may only be used while this object lives.
    return [this](std::optional<std::int64_t> validity, std::int64_t after) -> QCoro::Task<ImapTestChanges> {
        auto reading = _gateway->readEncryptedTestChanges(_account, _subKey.group(), validity, after);
        ImapTestChanges page = co_await std::move(reading);
        // Refuse the whole page before the journal takes anything in.
        if (mailboxRecordChecksVersions(_kind)) {
            for (const QString &envelope : page.records)
                payload(_subKey.open(envelope));
        }
        co_return page;
    };
}

ImapJournal::Upload MailboxRecordSync::upload() const
{
    // Appends under the same sub-key group that fetch() reads from.
    return [this](QString envelope) { return _gateway->appendEncryptedTest(_account, _subKey.group(), std::move(envelope)); };
}

ImapSettingsWrite MailboxRecordSync::write(SettingsStage &stage, const json::Json &payload, bool enable) const
{
    // enable is true only when called from enable(); synchronize() builds its own write instead of
    // using this.
    return ImapSettingsWrite{id(),
                             mailboxRecordKindName(_kind),
                             _subKey.group(),
                             stage.workingState(),
                             payload,
                             stage.baseState(),
                             accountIdOfWrites(),
                             enable};
}

void MailboxRecordSync::save(const json::Json &payload, std::int64_t revision, ImapSettingsWrite write) const
{
    saveJournaled(*_store, ClientRecord{id(), mailboxRecordKindName(_kind), payload}, revision, std::move(write));
}

QCoro::Task<ImapJournal> MailboxRecordSync::synchronize(FlowContext flow, ImapTestCanContinue canContinue) const
{
    auto running = _store->operationGate().run(std::move(flow), [this, canContinue](FlowContext) -> QCoro::Task<ImapJournal> {
        // Checked inside the gate, so the check and the pass run under the same hold.
        if (!enabled())
            throw StateError(mailboxRecordSentences(_kind).notEnabled);
        ImapJournal journal = co_await read();
        auto passing = synchronizeJournal(journal, fetch(), upload(), canContinue);
        const std::optional<json::Json> head = co_await std::move(passing);
        if (head) {
            const json::Json value = payload(*head);
            // Only a head whose version differs from the stored record rewrites the record; an
            // equal one leaves it untouched.
            if (storedVersion() != mailboxRecordVersion(_kind, value)) {
                // Giving the saved state on both sides makes a write that leaves the journal where
                // it is and changes only the record.
                const QString state = *journal.savedState();
                ImapSettingsWrite unchanged{id(), mailboxRecordKindName(_kind), _subKey.group(), state, value, state,
                                            accountIdOfWrites(), false};
                save(value, _store->revision(id()), std::move(unchanged));
            }
        }
        co_return journal;
    });
    co_return co_await std::move(running);
}

QCoro::Task<void> MailboxRecordSync::enable(FlowContext flow) const
{
    auto running = _store->operationGate().run(std::move(flow), [this](FlowContext) -> QCoro::Task<void> {
        // Returning early makes a repeated enable() do nothing.
        if (enabled())
            co_return;
        // Revision and local payload are taken before the mailbox round-trip, so a record edited
        // meanwhile fails the final save instead of being overwritten.
        const std::int64_t revision = _store->revision(id());
        const json::Json local = localMailboxRecordPayload(_kind, _store->read(id()), _account);
        auto staging = SettingsStage::make(*_store, journalKey(), _subKey, *_random);
        SettingsStage stage = co_await std::move(staging);
        checkVersions(stage.journal());
        // The local version is offered for publication, and the mailbox's head is adopted when one
        // exists; concurrent heads refuse with the conflict sentence.
        auto adopting = stage.adoptMailboxHead(fetch(), mailboxRecordVersion(_kind, local),
                                               mailboxRecordSentences(_kind).conflict);
        const json::Json head = co_await std::move(adopting);
        const json::Json adopted = payload(head);
        save(adopted, revision, write(stage, adopted, true));
    });
    co_await std::move(running);
}

QCoro::Task<std::optional<ImapSettingsWrite>> MailboxRecordSync::prepare(ClientRecord document,
                                                                         std::int64_t expectedRevision) const
{
    // A disabled sync, another record id or a revision that moved since the editor opened all give
    // the same changed refusal.
    if (!enabled() || document.id != id() || _store->revision(id()) != expectedRevision)
        throw StateError(mailboxRecordSentences(_kind).changed);
    const json::Json value = normalMailboxRecordPayload(_kind, document.payload);
    const QString version = mailboxRecordVersion(_kind, value);
    if (storedVersion() == version)
        co_return std::nullopt;
    auto staging = SettingsStage::make(*_store, journalKey(), _subKey, *_random);
    SettingsStage stage = co_await std::move(staging);
    checkVersions(stage.journal());
    // Only queued here; the caller saves the returned write together with the record.
    auto queueing = stage.journal().queue(version);
    co_await std::move(queueing);
    co_return write(stage, value);
}

QCoro::Task<void> MailboxRecordSync::resolve(json::Json value, QSet<QString> heads) const
{
    if (!enabled())
        throw StateError(mailboxRecordSentences(_kind).enableFirst);
    // Normalized first, so an invalid value throws before any staging.
    const json::Json normal = normalMailboxRecordPayload(_kind, value);
    const std::int64_t revision = _store->revision(id());
    auto staging = SettingsStage::make(*_store, journalKey(), _subKey, *_random);
    SettingsStage stage = co_await std::move(staging);
    checkVersions(stage.journal());
    auto queueing = stage.journal().queue(mailboxRecordVersion(_kind, normal), std::move(heads));
    co_await std::move(queueing);
    // Unlike prepare(), resolve() saves itself, using the revision read before staging.
    save(normal, revision, write(stage, normal));
}

QCoro::Task<void> MailboxRecordSync::restorePrevious(QSet<QString> heads) const
{
    const std::optional<json::Json> previous = previousLocalValue();
    if (!previous)
        throw StateError(mailboxRecordSentences(_kind).noPrevious);
    auto resolving = resolve(*previous, std::move(heads));
    co_await std::move(resolving);
}

std::optional<json::Json> MailboxRecordSync::previousLocalValue() const
{
    const std::optional<json::Json> local = recoveredLocalPayload(*_store, id());
    // The recovered payload is checked against the sub-key's payload limit; a malformed one throws
    // instead of yielding nothing.
    return local ? std::optional(recoveredMailboxRecordPayload(_kind, *local, _subKey.payloadLimit())) : std::nullopt;
}

} // namespace veltrano
