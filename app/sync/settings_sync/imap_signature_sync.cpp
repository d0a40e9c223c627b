/*
 * Narrows the shared mailbox-record flow to the signature kind. Each entry point passes
 * MailboxRecordKind::signature to MailboxRecordSync and converts between plain signature text and
 * the {"text": ...} payload the flow works with. prepare() turns the flow's generic write into an
 * ImapSignatureWrite that carries the text instead of the payload. resolve() wraps the text before
 * passing it on, and previousLocalSignature() unwraps the recovered payload.
 */
#include "sync/settings_sync/imap_signature_sync.h"

namespace veltrano {

namespace {

// Pulls the signature out of a payload shaped {"text": ...}. prepare() and
// previousLocalSignature() both use it.
QString textOf(const json::Json &payload) { return json::toQString(json::memberOrNull(payload, "text")); }

} // namespace

ImapSignatureSync::ImapSignatureSync(MailboxRecordSync flow) : MailboxRecordSync(std::move(flow)) {}

QCoro::Task<ImapSignatureSync> ImapSignatureSync::open(ClientStore &store, gateway::MailGateway &gateway,
                                                       ClientAccount account, QString keyText, RandomSource &random)
{
    auto opening = MailboxRecordSync::open(store, gateway, std::move(account), std::move(keyText),
                                           MailboxRecordKind::signature, random);
    co_return ImapSignatureSync(co_await std::move(opening));
}

ImapExperiment ImapSignatureSync::deriveSubKey(const ImapExperiment &mailboxKey)
{
    return MailboxRecordSync::deriveSubKey(mailboxKey, MailboxRecordKind::signature);
}

ImapExperiment ImapSignatureSync::ownSubKey(ClientStore &store, const ClientAccount &account, const QString &keyText)
{
    return MailboxRecordSync::ownSubKey(store, account, keyText, MailboxRecordKind::signature);
}

QCoro::Task<std::optional<ImapSignatureWrite>> ImapSignatureSync::prepare(ClientRecord document,
                                                                          std::int64_t expectedRevision) const
{
    auto preparing = MailboxRecordSync::prepare(std::move(document), expectedRevision);
    const std::optional<ImapSettingsWrite> write = co_await std::move(preparing);
    // The base flow returns nothing when the normalized text equals the stored version, so no
    // journal write is needed.
    if (!write)
        co_return std::nullopt;
    // Copies the generic write's fields but puts the text in place of the payload; the kind name
    // and account id of the generic write are not carried over.
    co_return ImapSignatureWrite(write->expectedState, write->group, write->recordId, write->nextState,
                                 textOf(write->payload), write->enable);
}

QCoro::Task<void> ImapSignatureSync::resolve(QString text, QSet<QString> heads) const
{
    // Builds the same payload shape the flow normalizes signatures to, so the queued journal
    // version is the text itself.
    auto resolving = MailboxRecordSync::resolve(json::Json{{"text", text.toStdString()}}, std::move(heads));
    co_await std::move(resolving);
}

std::optional<QString> ImapSignatureSync::previousLocalSignature() const
{
    const std::optional<json::Json> previous = previousLocalValue();
    return previous ? std::optional(textOf(*previous)) : std::nullopt;
}

} // namespace veltrano
