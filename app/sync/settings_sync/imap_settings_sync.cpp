#include "sync/settings_sync/imap_settings_sync.h"

#include "core/crypto.h"
#include "core/encoding.h"
#include "core/errors.h"
#include "mail/settings/imap_test_changes.h"

namespace veltrano {

namespace {

const QString kRoutePrefix = QStringLiteral("imap-signature-route:");

bool samePayload(const json::Json &a, const json::Json &b) { return json::dump(a) == json::dump(b); }

} // namespace

ImapExperiment ImapSettingsSync::deriveSubKey(const ImapExperiment &mailboxKey, MailboxSetting setting)
{
    const QByteArray tail = QByteArray(kSettingsSubKeyVersion) + mailboxKey.group().toUtf8() + ':'
        + mailboxKey.mailbox().toUtf8();
    const QByteArray head = QByteArray(kSettingsSubKeyLabel) + mailboxSettingValueName(setting).toUtf8() + '-';
    QByteArray key = deriveFromMailboxKey(mailboxKey, head + "key" + tail);
    const QByteArray group = deriveFromMailboxKey(mailboxKey, head + "group" + tail).left(16);
    ImapExperiment subKey(encoding::hexEncode(group), encoding::base64Encode(key), mailboxKey.mailbox(),
                          ImapExperiment::kSubKeyPayloadLimit);
    crypto::secureClear(key);
    return subKey;
}

ImapSettingsSync::ImapSettingsSync(ClientStore &store, gateway::MailGateway &gateway, ClientAccount account,
                                   MailboxSetting setting, ImapExperiment subKey, RandomSource &random)
    : _store(&store), _gateway(&gateway), _account(std::move(account)), _setting(setting), _subKey(std::move(subKey)),
      _random(&random)
{
}

QCoro::Task<ImapSettingsSync> ImapSettingsSync::open(ClientStore &store, gateway::MailGateway &gateway,
                                                     ClientAccount account, QString keyText, MailboxSetting setting,
                                                     RandomSource &random)
{
    ImapExperiment subKey = ownSubKey(store, account, keyText, setting);
    co_return ImapSettingsSync(store, gateway, std::move(account), setting, std::move(subKey), random);
}

ImapExperiment ImapSettingsSync::ownSubKey(ClientStore &store, const ClientAccount &account, const QString &keyText,
                                           MailboxSetting setting)
{
    ImapExperiment subKey = deriveSubKey(ImapExperiment::parse(keyText, mailboxOf(account)), setting);
    const std::optional<QString> route = store.syncMeta(kRoutePrefix + mailboxSettingRecordId(setting, account.id()));
    bool owned = !route || *route == subKey.group();
    if (route && owned && setting == MailboxSetting::appearance)
        owned = store.syncMeta(QStringLiteral("imap-preferences-account")) == account.id();
    if (!owned)
        throw StateError(QStringLiteral("Use the mailbox and shared key that own ") + mailboxSettingLabel(setting).toLower()
                         + QStringLiteral(" sync."));
    return subKey;
}

std::optional<QString> ImapSettingsSync::accountIdOfWrites() const
{
    return _setting == MailboxSetting::appearance ? std::optional(_account.id()) : std::nullopt;
}

bool ImapSettingsSync::enabled() const { return _store->isImapManaged(id()); }

QString ImapSettingsSync::journalKey() const { return QStringLiteral("imap-settings-journal-v1:") + _subKey.group(); }

json::Json ImapSettingsSync::payload(const json::Json &record) const
{
    return validate(json::parse(json::asString(json::memberOrNull(record, "signature"))));
}

void ImapSettingsSync::checkPayloads(const ImapJournal &journal) const
{
    for (const json::Json &record : journal.records())
        payload(record);
}

QCoro::Task<ImapJournal> ImapSettingsSync::read() const
{
    ImapJournal journal = storedSettingsJournal(*_store, journalKey(), _subKey, *_random);
    auto loading = journal.load();
    co_await std::move(loading);
    checkPayloads(journal);
    co_return journal;
}

ImapTestPageReader ImapSettingsSync::fetch() const
{
    return [this](std::optional<std::int64_t> validity, std::int64_t after) -> QCoro::Task<ImapTestChanges> {
        auto reading = _gateway->readEncryptedTestChanges(_account, _subKey.group(), validity, after);
        ImapTestChanges page = co_await std::move(reading);
        // Refuse the whole page before the journal takes anything in.
        for (const QString &envelope : page.records)
            payload(_subKey.open(envelope));
        co_return page;
    };
}

ImapJournal::Upload ImapSettingsSync::upload() const
{
    return [this](QString envelope) { return _gateway->appendEncryptedTest(_account, _subKey.group(), std::move(envelope)); };
}

ImapSettingsWrite ImapSettingsSync::write(SettingsStage &stage, const json::Json &payload, bool enable) const
{
    return ImapSettingsWrite{id(),
                             mailboxSettingKind(_setting),
                             _subKey.group(),
                             stage.workingState(),
                             payload,
                             stage.baseState(),
                             accountIdOfWrites(),
                             enable};
}

void ImapSettingsSync::save(const json::Json &payload, std::int64_t revision, ImapSettingsWrite write) const
{
    saveJournaled(*_store, ClientRecord{id(), mailboxSettingKind(_setting), payload}, revision, std::move(write));
}

QCoro::Task<ImapJournal> ImapSettingsSync::synchronize(FlowContext flow, ImapTestCanContinue canContinue) const
{
    auto running = _store->operationGate().run(std::move(flow), [this, canContinue](FlowContext) -> QCoro::Task<ImapJournal> {
        if (!enabled())
            throw StateError(QStringLiteral("Mailbox settings sync is not enabled."));
        ImapJournal journal = co_await read();
        auto passing = synchronizeJournal(journal, fetch(), upload(), canContinue);
        const std::optional<json::Json> head = co_await std::move(passing);
        if (head) {
            const json::Json value = payload(*head);
            const std::optional<json::Json> stored = _store->read(id());
            if (!stored || !samePayload(*stored, value)) {
                const QString state = *journal.savedState();
                ImapSettingsWrite unchanged{id(), mailboxSettingKind(_setting), _subKey.group(), state, value, state,
                                            accountIdOfWrites(), false};
                save(value, _store->revision(id()), std::move(unchanged));
            }
        }
        co_return journal;
    });
    co_return co_await std::move(running);
}

QCoro::Task<void> ImapSettingsSync::enable(FlowContext flow) const
{
    auto running = _store->operationGate().run(std::move(flow), [this](FlowContext) -> QCoro::Task<void> {
        if (enabled())
            co_return;
        const std::int64_t revision = _store->revision(id());
        const json::Json local = validate(_store->read(id()).value_or(mailboxSettingDefault(_setting, _account)));
        auto staging = SettingsStage::make(*_store, journalKey(), _subKey, *_random);
        SettingsStage stage = co_await std::move(staging);
        checkPayloads(stage.journal());
        auto adopting = stage.adoptMailboxHead(
            fetch(), json::dumpText(local),
            QStringLiteral("Resolve ") + mailboxSettingLabel(_setting).toLower()
                + QStringLiteral(" versions on an enabled device first."));
        const json::Json head = co_await std::move(adopting);
        const json::Json adopted = payload(head);
        save(adopted, revision, write(stage, adopted, true));
    });
    co_await std::move(running);
}

QCoro::Task<std::optional<ImapSettingsWrite>> ImapSettingsSync::prepare(ClientRecord document,
                                                                        std::int64_t expectedRevision) const
{
    if (!enabled() || document.id != id() || _store->revision(id()) != expectedRevision)
        throw StateError(mailboxSettingLabel(_setting) + QStringLiteral(" changed while editing."));
    const json::Json value = validate(document.payload);
    const std::optional<json::Json> stored = _store->read(id());
    if (stored && samePayload(*stored, value))
        co_return std::nullopt;
    auto staging = SettingsStage::make(*_store, journalKey(), _subKey, *_random);
    SettingsStage stage = co_await std::move(staging);
    checkPayloads(stage.journal());
    auto queueing = stage.journal().queue(json::dumpText(value));
    co_await std::move(queueing);
    co_return write(stage, value);
}

QCoro::Task<void> ImapSettingsSync::resolve(json::Json value, QSet<QString> heads) const
{
    if (!enabled())
        throw StateError(QStringLiteral("Enable mailbox settings sync first."));
    const json::Json normal = validate(value);
    const std::int64_t revision = _store->revision(id());
    auto staging = SettingsStage::make(*_store, journalKey(), _subKey, *_random);
    SettingsStage stage = co_await std::move(staging);
    checkPayloads(stage.journal());
    auto queueing = stage.journal().queue(json::dumpText(normal), std::move(heads));
    co_await std::move(queueing);
    save(normal, revision, write(stage, normal));
}

QCoro::Task<void> ImapSettingsSync::restorePrevious(QSet<QString> heads) const
{
    const std::optional<json::Json> previous = previousLocalValue();
    if (!previous)
        throw StateError(QStringLiteral("No previous local value is saved."));
    auto resolving = resolve(*previous, std::move(heads));
    co_await std::move(resolving);
}

std::optional<json::Json> ImapSettingsSync::previousLocalValue() const
{
    const std::optional<json::Json> local = recoveredLocalPayload(*_store, id());
    return local ? std::optional(validate(*local)) : std::nullopt;
}

} // namespace veltrano
