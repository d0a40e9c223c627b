#pragma once
// The records that travel through the mailbox under sub-keys of the mailbox
// key, and all that sets one kind apart from another in the one flow that
// keeps them the same on every device (mailbox_record_sync.h):
//
//   kind        record id              record kind   a journal version holds
//   signature   "signature:<account>"  "signature"   the signature text; the record's
//                                                    payload is {"text": text}
//   identity    "identity:<account>"   "identity"    the payload's JSON text
//   appearance  "preferences"          "preference"  the payload's JSON text
//
// The payloads of the sender name and the appearance follow the rules of
// mailbox_setting.h; a signature is any text of at most 2,048 units (the
// sub-key's payload limit), the empty text included.
//
// Sub-key labels and journal meta keys are shared by every device: changing
// one cuts this device off from the journals of all others.

#include "core/json.h"
#include "domain/client_account.h"
#include "sync/settings_sync/mailbox_setting.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace veltrano {

// The labels of the signature sub-key's key and group.
inline constexpr char kSignatureSubKeyKeyLabel[] = "veltrano-mailbox-signature-key-v1/";
inline constexpr char kSignatureSubKeyGroupLabel[] = "veltrano-mailbox-signature-group-v1/";
static_assert(sizeof(kSignatureSubKeyKeyLabel) - 1 == 34);
static_assert(sizeof(kSignatureSubKeyGroupLabel) - 1 == 36);
// The settings sub-keys' labels: kSettingsSubKeyLabel, the setting's value
// name, "-key" or "-group", kSettingsSubKeyVersion.
inline constexpr char kSettingsSubKeyLabel[] = "veltrano-settings/";
inline constexpr char kSettingsSubKeyVersion[] = "-v1/";
static_assert(sizeof(kSettingsSubKeyLabel) - 1 == 18);
static_assert(sizeof(kSettingsSubKeyVersion) - 1 == 4);

enum class MailboxRecordKind { signature, identity, appearance };

MailboxRecordKind mailboxRecordKind(MailboxSetting setting);

QString mailboxRecordId(MailboxRecordKind kind, const QString &accountId);
// The kind of the record in the settings store.
QString mailboxRecordKindName(MailboxRecordKind kind);

enum class SubKeyPart { key, group };
// What the HMAC of a sub-key's part runs over ahead of "<mailbox key's
// group>:<mailbox>".
QByteArray mailboxRecordSubKeyLabel(MailboxRecordKind kind, SubKeyPart part);
// "imap-signature-journal-v1:<group>" or "imap-settings-journal-v1:<group>".
QString mailboxRecordJournalKey(MailboxRecordKind kind, const QString &subKeyGroup);

// The record's payload for a journal version: a setting's is validated
// (FormatError).
json::Json mailboxRecordPayload(MailboxRecordKind kind, const QString &version);
// The journal version of a payload in its normal form.
QString mailboxRecordVersion(MailboxRecordKind kind, const json::Json &payload);
// A payload from an editor or a resolution in its normal form: the
// signature's "text" (TypeError unless text), a setting validated.
json::Json normalMailboxRecordPayload(MailboxRecordKind kind, const json::Json &value);
// The version a stored record stands for, to tell whether a payload changes
// it; nothing without a record, or for the signature without a "text" (one
// that is not text is a TypeError).
std::optional<QString> storedMailboxRecordVersion(MailboxRecordKind kind, const std::optional<json::Json> &record);
// What a device publishes as the first version: the stored record, else the
// empty signature or the setting's default; a setting validated.
json::Json localMailboxRecordPayload(MailboxRecordKind kind, const std::optional<json::Json> &record,
                                     const ClientAccount &account);
// The payload kept from before sync was switched on, checked: a setting
// validated, a signature an object whose "text" is text of at most
// `payloadLimit` units (else FormatError "Invalid recovered signature.").
json::Json recoveredMailboxRecordPayload(MailboxRecordKind kind, const json::Json &local, int payloadLimit);
// Whether the payload of every version is checked before a journal takes it
// in: a setting's must validate; any text is a signature.
bool mailboxRecordChecksVersions(MailboxRecordKind kind);

// The sentences of the flow's refusals.
struct MailboxRecordSentences {
    QString notOwned;    // the route belongs to another key (or account)
    QString notEnabled;  // a synchronisation while sync is off
    QString conflict;    // switching on while the mailbox holds concurrent versions
    QString changed;     // the record moved on while it was being edited
    QString enableFirst; // a resolution while sync is off
    QString noPrevious;  // no value from before sync was switched on
};
MailboxRecordSentences mailboxRecordSentences(MailboxRecordKind kind);

} // namespace veltrano
