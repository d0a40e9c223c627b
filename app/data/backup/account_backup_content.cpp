/*
 * Writes the inner backup text and reads it back with full checks. Reading goes from the cheap
 * checks to the dependent ones: size and UTF-8, the JSON parse, type and version, accounts,
 * records, the appearance shape, and then mailbox keys, which need the set of account ids read
 * before them. Every refusal goes through require or a catch and becomes the damaged sentence, so
 * a caller never sees which check failed.
 */
#include "data/backup/account_backup_content.h"

#include "core/encoding.h"
#include "core/text_checks.h"
#include "core/utc_timestamp.h"
#include "data/backup/account_backup_failures.h"
#include "data/backup/backup_mailbox_keys.h"

#include <QSet>

namespace veltrano {
namespace {

const char *const kContentType = "veltrano-account-backup";

bool isBackupRecordKind(const QString &kind)
{
    return kind == QLatin1String("identity") || kind == QLatin1String("signature");
}

void require(bool condition)
{
    if (!condition)
        throw account_backup::damaged();
}

QList<ClientAccount> readAccounts(const json::Json &accounts)
{
    // An empty list is refused: a backup holds 1 to 50 accounts.
    require(accounts.is_array() && !accounts.empty() && accounts.size() <= kMaxBackupAccounts);
    QList<ClientAccount> read;
    QSet<QString> ids;
    for (const json::Json &value : accounts) {
        require(value.is_object());
        // fromJson's TypeError and validate's FormatError both mean a damaged file.
        try {
            ClientAccount account = ClientAccount::fromJson(value);
            account.validate();
            read.append(std::move(account));
        } catch (const FormatError &) {
            throw account_backup::damaged();
        }
        const QString &id = read.back().id();
        // read.back() is the account just appended, so the id tested is the one fromJson produced,
        // not the raw JSON member.
        require(id.size() >= 1 && id.size() <= 200 && !ids.contains(id));
        ids.insert(id);
    }
    return read;
}

// The record's one payload member, checked by its kind.
bool isValidPayload(const QString &kind, const json::Json &payload)
{
    const bool identity = kind == QLatin1String("identity");
    // readRecords has already limited kind to identity or signature, so any kind that is not
    // identity is read as a signature here.
    const char *key = identity ? "name" : "text";
    // Exactly one member is allowed: {"name": "Ana", "x": 1} fails on its size even though "name"
    // is a string.
    if (payload.size() != 1 || !json::memberOrNull(payload, key).is_string())
        return false;
    const QString value = json::asString(json::memberOrNull(payload, key));
    if (identity)
        return value.size() <= 500 && !containsLineBreak(value);
    return value.size() <= 100'000;
}

std::vector<ClientRecord> readRecords(const json::Json &records)
{
    require(records.is_array() && records.size() <= kMaxBackupRecords);
    std::vector<ClientRecord> read;
    QSet<QString> ids;
    for (const json::Json &value : records) {
        require(value.is_object());
        const json::Json &id = json::memberOrNull(value, "id");
        const json::Json &kind = json::memberOrNull(value, "kind");
        const json::Json &payload = json::memberOrNull(value, "payload");
        require(id.is_string() && kind.is_string() && payload.is_object());
        ClientRecord record{json::asString(id), json::asString(kind), payload};
        require(isBackupRecordKind(record.kind));
        // "identity:<account id>" or "signature:<account id>".
        const QString prefix = record.kind + QLatin1Char(':');
        // For kind "identity" the prefix "identity:" is 9 units, so the id must have 10 to 240
        // units: "identity:" alone is refused, while "identity:a" passes.
        require(record.id.size() > prefix.size() && record.id.size() <= 240 && record.id.startsWith(prefix));
        require(!ids.contains(record.id) && isValidPayload(record.kind, record.payload));
        ids.insert(record.id);
        read.push_back(std::move(record));
    }
    return read;
}

} // namespace

QByteArray writeAccountBackupContent(const QList<ClientAccount> &accounts, const std::vector<ClientRecord> &records,
                                     const json::Json &appearance, const std::map<QString, QString> &mailboxKeys,
                                     const QDateTime &createdAt)
{
    json::Json accountList = json::Json::array();
    for (const ClientAccount &account : accounts)
        accountList.push_back(account.toJson(true));
    json::Json recordList = json::Json::array();
    for (const ClientRecord &record : records) {
        // Records of any other kind are dropped rather than refused; readRecords would refuse
        // them.
        if (!isBackupRecordKind(record.kind))
            continue;
        json::Json entry = json::Json::object();
        entry["id"] = json::fromQString(record.id);
        entry["kind"] = json::fromQString(record.kind);
        entry["payload"] = record.payload;
        recordList.push_back(std::move(entry));
    }
    json::Json content = json::Json::object();
    content["type"] = kContentType;
    content["v"] = 1;
    content["createdAt"] = json::fromQString(formatUtcTimestamp(createdAt));
    content["accounts"] = std::move(accountList);
    content["appearance"] = appearance;
    content["mailboxKeys"] = backupMailboxKeysJson(mailboxKeys);
    content["records"] = std::move(recordList);
    // Nothing is validated here; AccountBackup runs the read on this text before sealing it.
    return json::dump(content);
}

AccountBackupBundle readAccountBackupContent(QByteArrayView text)
{
    // Size comes first, so an oversized text is refused without being decoded or parsed.
    require(text.size() <= kMaxAccountBackupContentBytes && encoding::decodeUtf8(text).has_value());
    json::Json content;
    try {
        content = json::parse(text);
    } catch (const FormatError &) {
        throw account_backup::damaged();
    }
    require(content.is_object() && json::memberOrNull(content, "type") == kContentType);
    const json::Json &version = json::memberOrNull(content, "v");
    // createdAt is only required to be a string; its timestamp is not parsed.
    require(version.is_number_integer() && version == 1 && json::memberOrNull(content, "createdAt").is_string());

    QList<ClientAccount> accounts = readAccounts(json::memberOrNull(content, "accounts"));
    std::vector<ClientRecord> records = readRecords(json::memberOrNull(content, "records"));

    // JSON member names are always texts, so an object is all the appearance
    // part needs here; the importer normalises it.
    const json::Json &appearance = json::memberOrNull(content, "appearance");
    require(appearance.is_object());
    QSet<QString> accountIds;
    for (const ClientAccount &account : accounts)
        accountIds.insert(account.id());
    std::optional<std::map<QString, QString>> mailboxKeys =
        readBackupMailboxKeys(json::memberOrNull(content, "mailboxKeys"), accountIds);
    require(mailboxKeys.has_value());
    return AccountBackupBundle(std::move(accounts), std::move(records), appearance, std::move(*mailboxKeys));
}

} // namespace veltrano
