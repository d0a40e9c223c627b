#pragma once
// The mailbox keys an account backup carries: account id -> the key's text
// as the mailbox-key store keeps it. Only that text form is checked here
// (count, owner among the backup's accounts, length); whether a text is a
// key for the account's mailbox is decided when the import hands it to the
// mailbox-key reader. This is the one place that knows how a backup holds
// mailbox keys, so the mailbox-key code can take it over.

#include "core/json.h"

#include <QSet>
#include <QString>

#include <map>
#include <optional>

namespace veltrano {

inline constexpr int kMaxBackupMailboxKeys = 50;
inline constexpr int kMaxMailboxKeyTextUnits = 4096;

json::Json backupMailboxKeysJson(const std::map<QString, QString> &keys);

// The keys of a backup's "mailboxKeys" object, or nothing unless it is an
// object of at most 50 members whose names are ids in `accountIds` and whose
// values are texts of 1 to 4,096 units.
std::optional<std::map<QString, QString>> readBackupMailboxKeys(const json::Json &value,
                                                                const QSet<QString> &accountIds);

} // namespace veltrano
