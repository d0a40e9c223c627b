#pragma once
// The inner object of an account backup, the text that the file encrypts:
//   {"type": "veltrano-account-backup", "v": 1, "createdAt": UTC timestamp,
//    "accounts": [account with credentials, 1..50],
//    "appearance": {...}, "mailboxKeys": {account id: key text, at most 50},
//    "records": [{"id", "kind", "payload"}, at most 250]}
// Records are identity ("identity:<account>", {"name": at most 500 units,
// one line}) and signature ("signature:<account>", {"text": at most 100,000
// units}) records with unique ids of 1 to 240 units.

#include "core/json.h"
#include "data/backup/account_backup_bundle.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>

namespace veltrano {

inline constexpr qsizetype kMaxAccountBackupContentBytes = 262'144;
inline constexpr int kMaxBackupAccounts = 50;
inline constexpr int kMaxBackupRecords = 250;

// The UTF-8 text of the inner object. Records of other kinds than identity
// and signature are left out; nothing else is checked or changed.
QByteArray writeAccountBackupContent(const QList<ClientAccount> &accounts, const std::vector<ClientRecord> &records,
                                     const json::Json &appearance, const std::map<QString, QString> &mailboxKeys,
                                     const QDateTime &createdAt);

// Reads and checks an inner text. Any failure, from the size to a single
// record, is the FormatError "This account backup is damaged."; nothing
// partial is returned.
AccountBackupBundle readAccountBackupContent(QByteArrayView text);

} // namespace veltrano
