#include "sync/settings_sync/imap_signature_sync.h"

#include "core/crypto.h"
#include "core/encoding.h"
#include "core/errors.h"
#include "mail/settings/imap_test_changes.h"

namespace veltrano {

namespace {

json::Json textPayload(const QString &text) { return json::Json{{"text", text.toStdString()}}; }

QString headText(const json::Json &record) { return json::asString(json::memberOrNull(record, "signature")); }

} // namespace

ImapExperiment ImapSignatureSync::deriveSubKey(const ImapExperiment &mailboxKey)
{
    const QByteArray tail = mailboxKey.group().toUtf8() + ':' + mailboxKey.mailbox().toUtf8();
    QByteArray key = deriveFromMailboxKey(mailboxKey, QByteArray(kSignatureSubKeyKeyLabel) + tail);
    const QByteArray group = deriveFromMailboxKey(mailboxKey, QByteArray(kSignatureSubKeyGroupLabel) + tail).left(16);
    ImapExperiment subKey(encoding::hexEncode(group), encoding::base64Encode(key), mailboxKey.mailbox(),
                          ImapExperiment::kSubKeyPayloadLimit);
    crypto::secureClear(key);
    return subKey;
}

ImapSignatureSync::ImapSignatureSync(ClientStore &store, gateway::MailGateway &gateway, ClientAccount account,
                                     ImapExperiment subKey, RandomSource &random)
    : _store(&store), _gateway(&gateway), _account(std::move(account)), _subKey(std::move(subKey)), _random(&random)
{
}

QCoro::Task<ImapSignatureSync> ImapSignatureSync::open(ClientStore &store, gateway::MailGateway &gateway,
                                                       ClientAccount account, QString keyText, RandomSource &random)
{
    ImapExperiment subKey = ownSubKey(store, account, keyText);
    co_return ImapSignatureSync(store, gateway, std::move(account), std::move(subKey), random);
}

ImapExperiment ImapSignatureSync::ownSubKey(ClientStore &store, const ClientAccount &account, const QString &keyText)
{
    ImapExperiment subKey = deriveSubKey(ImapExperiment::parse(keyText, mailboxOf(account)));
    const std::optional<QString> route = store.syncMeta(QStringLiteral("imap-signature-route:signature:") + account.id());
    if (route && *route != subKey.group())
        throw StateError(QStringLiteral("The original shared key is required for this signature."));
    return subKey;
}

bool ImapSignatureSync::enabled() const { return _store->isImapManaged(id()); }

QString ImapSignatureSync::journalKey() const { return QStringLiteral("imap-signature-journal-v1:") + _subKey.group(); }

std::optional<QString> ImapSignatureSync::storedText() const
{
    const std::optional<json::Json> record = _store->read(id());
    if (!record || !record->contains("text"))
        return std::nullopt;
    return json::toQString((*record)["text"]);
}

QCoro::Task<ImapJournal> ImapSignatureSync::read() const
{
    ImapJournal journal = storedSettingsJournal(*_store, journalKey(), _subKey, *_random);
    auto loading = journal.load();
    co_await std::move(loading);
    co_return journal;
}

ImapTestPageReader ImapSignatureSync::fetch() const
{
    return [this](std::optional<std::int64_t> validity, std::int64_t after) {
        return _gateway->readEncryptedTestChanges(_account, _subKey.group(), validity, after);
    };
}

ImapJournal::Upload ImapSignatureSync::upload() const
{
    return [this](QString envelope) { return _gateway->appendEncryptedTest(_account, _subKey.group(), std::move(envelope)); };
}

ImapSignatureWrite ImapSignatureSync::write(SettingsStage &stage, const QString &text, bool enable) const
{
    return ImapSignatureWrite(stage.baseState(), _subKey.group(), id(), stage.workingState(), text, enable);
}

void ImapSignatureSync::save(const QString &text, std::int64_t revision, ImapSignatureWrite write) const
{
    saveJournaled(*_store, ClientRecord{id(), QStringLiteral("signature"), textPayload(text)}, revision,
                  std::move(write));
}

QCoro::Task<ImapJournal> ImapSignatureSync::synchronize(FlowContext flow, ImapTestCanContinue canContinue) const
{
    auto running = _store->operationGate().run(std::move(flow), [this, canContinue](FlowContext) -> QCoro::Task<ImapJournal> {
        if (!enabled())
            throw StateError(QStringLiteral("Mailbox signature sync is not enabled."));
        ImapJournal journal = co_await read();
        auto passing = synchronizeJournal(journal, fetch(), upload(), canContinue);
        const std::optional<json::Json> head = co_await std::move(passing);
        if (head && storedText() != headText(*head)) {
            const QString state = *journal.savedState();
            save(headText(*head), _store->revision(id()),
                 ImapSignatureWrite(state, _subKey.group(), id(), state, headText(*head)));
        }
        co_return journal;
    });
    co_return co_await std::move(running);
}

QCoro::Task<void> ImapSignatureSync::enable(FlowContext flow) const
{
    auto running = _store->operationGate().run(std::move(flow), [this](FlowContext) -> QCoro::Task<void> {
        if (enabled())
            co_return;
        const std::int64_t revision = _store->revision(id());
        const std::optional<QString> local = storedText();
        auto staging = SettingsStage::make(*_store, journalKey(), _subKey, *_random);
        SettingsStage stage = co_await std::move(staging);
        auto adopting = stage.adoptMailboxHead(
            fetch(), local.value_or(QString()),
            QStringLiteral("Resolve the mailbox signature conflict on an enabled device first."));
        const json::Json head = co_await std::move(adopting);
        const QString adopted = headText(head);
        save(adopted, revision, write(stage, adopted, true));
    });
    co_await std::move(running);
}

QCoro::Task<std::optional<ImapSignatureWrite>> ImapSignatureSync::prepare(ClientRecord document,
                                                                          std::int64_t expectedRevision) const
{
    if (!enabled() || document.id != id() || _store->revision(id()) != expectedRevision)
        throw StateError(QStringLiteral("Signature changed while Settings was open."));
    const QString text = json::toQString(json::memberOrNull(document.payload, "text"));
    if (storedText() == text)
        co_return std::nullopt;
    auto staging = SettingsStage::make(*_store, journalKey(), _subKey, *_random);
    SettingsStage stage = co_await std::move(staging);
    auto queueing = stage.journal().queue(text);
    co_await std::move(queueing);
    co_return write(stage, text);
}

QCoro::Task<void> ImapSignatureSync::resolve(QString text, QSet<QString> heads) const
{
    if (!enabled())
        throw StateError(QStringLiteral("Enable mailbox signature sync first."));
    const std::int64_t revision = _store->revision(id());
    auto staging = SettingsStage::make(*_store, journalKey(), _subKey, *_random);
    SettingsStage stage = co_await std::move(staging);
    auto queueing = stage.journal().queue(text, std::move(heads));
    co_await std::move(queueing);
    save(text, revision, write(stage, text));
}

QCoro::Task<void> ImapSignatureSync::restorePrevious(QSet<QString> heads) const
{
    const std::optional<QString> previous = previousLocalSignature();
    if (!previous)
        throw StateError(QStringLiteral("No previous local signature is saved."));
    auto resolving = resolve(*previous, std::move(heads));
    co_await std::move(resolving);
}

std::optional<QString> ImapSignatureSync::previousLocalSignature() const
{
    const std::optional<json::Json> local = recoveredLocalPayload(*_store, id());
    if (!local)
        return std::nullopt;
    const auto text = local->is_object() ? local->find("text") : local->end();
    if (text == local->end() || !text->is_string() || json::toQString(*text).size() > _subKey.payloadLimit())
        throw FormatError(QStringLiteral("Invalid recovered signature."));
    return json::toQString(*text);
}

} // namespace veltrano
