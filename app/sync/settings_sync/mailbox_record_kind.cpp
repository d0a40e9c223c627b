/*
 * Maps each record kind onto its record id, store kind, sub-key labels, journal key and payload
 * conversions. The signature kind is handled here directly, while identity and appearance go
 * through settingOf to the mailbox-setting functions. A signature's journal version is its raw
 * text. A setting's version is its payload's JSON text, and every conversion back to a payload
 * validates it.
 */
#include "sync/settings_sync/mailbox_record_kind.h"

#include "core/errors.h"

namespace veltrano {

namespace {

// Callers test for signature before calling this; signature would otherwise map to identity.
MailboxSetting settingOf(MailboxRecordKind kind)
{
    return kind == MailboxRecordKind::appearance ? MailboxSetting::appearance : MailboxSetting::identity;
}

json::Json signaturePayload(const QString &text) { return json::Json{{"text", text.toStdString()}}; }

} // namespace

MailboxRecordKind mailboxRecordKind(MailboxSetting setting)
{
    return setting == MailboxSetting::appearance ? MailboxRecordKind::appearance : MailboxRecordKind::identity;
}

QString mailboxRecordId(MailboxRecordKind kind, const QString &accountId)
{
    return kind == MailboxRecordKind::signature ? QStringLiteral("signature:") + accountId
                                                : mailboxSettingRecordId(settingOf(kind), accountId);
}

QString mailboxRecordKindName(MailboxRecordKind kind)
{
    return kind == MailboxRecordKind::signature ? QStringLiteral("signature") : mailboxSettingKind(settingOf(kind));
}

QByteArray mailboxRecordSubKeyLabel(MailboxRecordKind kind, SubKeyPart part)
{
    if (kind == MailboxRecordKind::signature)
        return QByteArray(part == SubKeyPart::key ? kSignatureSubKeyKeyLabel : kSignatureSubKeyGroupLabel);
    // A setting's label is assembled from four parts, e.g. for identity's key part:
    // "veltrano-settings/" + "identity" + "-key" + "-v1/".
    return QByteArray(kSettingsSubKeyLabel) + mailboxSettingValueName(settingOf(kind)).toUtf8()
        + (part == SubKeyPart::key ? "-key" : "-group") + kSettingsSubKeyVersion;
}

QString mailboxRecordJournalKey(MailboxRecordKind kind, const QString &subKeyGroup)
{
    return (kind == MailboxRecordKind::signature ? QStringLiteral("imap-signature-journal-v1:")
                                                 : QStringLiteral("imap-settings-journal-v1:"))
        + subKeyGroup;
}

json::Json mailboxRecordPayload(MailboxRecordKind kind, const QString &version)
{
    if (kind == MailboxRecordKind::signature)
        return signaturePayload(version);
    // A setting's version is JSON text, so it is parsed and then validated; malformed text or a
    // failing setting throws here.
    return validateMailboxSetting(settingOf(kind), json::parse(version));
}

QString mailboxRecordVersion(MailboxRecordKind kind, const json::Json &payload)
{
    // Inverse of mailboxRecordPayload. The flow decides whether a payload changes the record by
    // comparing these strings with storedMailboxRecordVersion.
    return kind == MailboxRecordKind::signature ? json::toQString(json::memberOrNull(payload, "text"))
                                                : json::dumpText(payload);
}

json::Json normalMailboxRecordPayload(MailboxRecordKind kind, const json::Json &value)
{
    // Keeps only "text", so extra members of an incoming signature payload never reach the
    // journal.
    if (kind == MailboxRecordKind::signature)
        return signaturePayload(json::toQString(json::memberOrNull(value, "text")));
    return validateMailboxSetting(settingOf(kind), value);
}

std::optional<QString> storedMailboxRecordVersion(MailboxRecordKind kind, const std::optional<json::Json> &record)
{
    if (kind != MailboxRecordKind::signature)
        return record ? std::optional(json::dumpText(*record)) : std::nullopt;
    // Tests contains first, so a record without "text" yields nothing rather than an empty
    // version.
    if (!record || !record->contains("text"))
        return std::nullopt;
    return json::toQString((*record)["text"]);
}

json::Json localMailboxRecordPayload(MailboxRecordKind kind, const std::optional<json::Json> &record,
                                     const ClientAccount &account)
{
    if (kind == MailboxRecordKind::signature)
        return signaturePayload(storedMailboxRecordVersion(kind, record).value_or(QString()));
    // With no stored record a setting falls back to its default (for identity, the account's
    // name); a stored record is validated too before it is published.
    return validateMailboxSetting(settingOf(kind), record.value_or(mailboxSettingDefault(settingOf(kind), account)));
}

json::Json recoveredMailboxRecordPayload(MailboxRecordKind kind, const json::Json &local, int payloadLimit)
{
    if (kind != MailboxRecordKind::signature)
        return validateMailboxSetting(settingOf(kind), local);
    // A non-object goes straight to the refusal through end(), without a lookup on it.
    const auto text = local.is_object() ? local.find("text") : local.end();
    // Length is counted in QString units, e.g. with a limit of 2,048, a 2,048-unit text passes and
    // a 2,049-unit one throws.
    if (text == local.end() || !text->is_string() || json::toQString(*text).size() > payloadLimit)
        throw FormatError(QStringLiteral("Invalid recovered signature."));
    return signaturePayload(json::toQString(*text));
}

bool mailboxRecordChecksVersions(MailboxRecordKind kind) { return kind != MailboxRecordKind::signature; }

MailboxRecordSentences mailboxRecordSentences(MailboxRecordKind kind)
{
    if (kind == MailboxRecordKind::signature)
        return {QStringLiteral("The original shared key is required for this signature."),
                QStringLiteral("Mailbox signature sync is not enabled."),
                QStringLiteral("Resolve the mailbox signature conflict on an enabled device first."),
                QStringLiteral("Signature changed while Settings was open."),
                QStringLiteral("Enable mailbox signature sync first."),
                QStringLiteral("No previous local signature is saved.")};
    // Setting sentences embed the label, e.g. "Sender name changed while editing." or, lower-cased
    // mid-sentence, "Resolve sender name versions…".
    const QString label = mailboxSettingLabel(settingOf(kind));
    return {QStringLiteral("Use the mailbox and shared key that own ") + label.toLower() + QStringLiteral(" sync."),
            QStringLiteral("Mailbox settings sync is not enabled."),
            QStringLiteral("Resolve ") + label.toLower() + QStringLiteral(" versions on an enabled device first."),
            label + QStringLiteral(" changed while editing."),
            QStringLiteral("Enable mailbox settings sync first."),
            QStringLiteral("No previous local value is saved.")};
}

} // namespace veltrano
