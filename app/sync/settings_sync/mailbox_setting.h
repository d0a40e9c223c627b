#pragma once
// The settings that travel through the mailbox besides the signature: the
// sender name of one account and the device's appearance. Their records in
// the settings store, the payload rules every device applies to versions
// read from the mailbox, and the default when there is no local record.
//
//   identity    "identity:<account id>"  kind "identity"    {"name": text}
//   appearance  "preferences"            kind "preference"  {"dark", "compact"
//                                                            [, "theme"][, "backgroundStrength"]}

#include "core/json.h"
#include "domain/client_account.h"

#include <QString>

namespace veltrano {

enum class MailboxSetting { identity, appearance };

// "identity" or "appearance": part of the sub-key derivation.
QString mailboxSettingValueName(MailboxSetting setting);
// "Sender name" or "Appearance".
QString mailboxSettingLabel(MailboxSetting setting);
QString mailboxSettingRecordId(MailboxSetting setting, const QString &accountId);
QString mailboxSettingKind(MailboxSetting setting);
// {"name": the account's display name}, or the default appearance.
json::Json mailboxSettingDefault(MailboxSetting setting, const ClientAccount &account);

// The normalised payload, or a FormatError: "Invalid mailbox setting." for
// a value that is not an object, "Invalid sender name." (exactly "name", a
// text of at most 256 units without CR or LF), "Invalid appearance
// setting." (two to four known members, "dark" and "compact" booleans, a
// known "theme" id, "backgroundStrength" from 0.15 to 1). The appearance
// comes back in the order dark, compact, theme, backgroundStrength, the
// strength as a real number.
json::Json validateMailboxSetting(MailboxSetting setting, const json::Json &value);

// One line for a payload: the sender name itself, or e.g. "Ocean Blue ·
// Dark · Compact list".
QString describeMailboxSetting(MailboxSetting setting, const json::Json &value);

} // namespace veltrano
