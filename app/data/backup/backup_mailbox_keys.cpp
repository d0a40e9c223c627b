/*
 * Converts maps from account id to key into the backup's JSON object and back. The reader refuses
 * the whole object on any bad entry.
 */
#include "data/backup/backup_mailbox_keys.h"

namespace veltrano {

json::Json backupMailboxKeysJson(const std::map<QString, QString> &keys)
{
    json::Json object = json::Json::object();
    for (const auto &[accountId, key] : keys)
        object[accountId.toStdString()] = json::fromQString(key);
    return object;
}

std::optional<std::map<QString, QString>> readBackupMailboxKeys(const json::Json &value,
                                                                const QSet<QString> &accountIds)
{
    // The entry count is checked before iterating, so an oversized object is refused at once.
    if (!value.is_object() || value.size() > kMaxBackupMailboxKeys)
        return std::nullopt;
    std::map<QString, QString> keys;
    for (const auto &[name, key] : value.items()) {
        const QString accountId = QString::fromStdString(name);
        // Every name must be an account id from the same backup; a key for an unknown account
        // fails the whole map rather than being skipped.
        if (!accountIds.contains(accountId) || !key.is_string())
            return std::nullopt;
        const QString text = json::asString(key);
        if (text.isEmpty() || text.size() > kMaxMailboxKeyTextUnits)
            return std::nullopt;
        keys.emplace(accountId, text);
    }
    return keys;
}

} // namespace veltrano
