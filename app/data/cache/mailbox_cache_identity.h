#pragma once
// How the offline mailbox cache names what it stores. Every identifier is the
// lower-case hexadecimal SHA-256 digest (64 characters) of UTF-8 text, so no
// account id, address, host or folder path appears in the file.
//
// - The scope of an account digests the compact JSON array
//   [id, email, username, lower-cased IMAP host, IMAP port, IMAP STARTTLS]:
//   changing any of these settings starts a new, empty scope.
// - The owner of an account digests its id; an owner has one scope per set
//   of settings it was used with.
// - A folder's message list is named by the digest of its path; the folder
//   list has the fixed name "folders", which no digest can equal.

#include "domain/client_account.h"

#include <QString>

namespace veltrano::mail_cache {

inline constexpr char16_t kFolderListName[] = u"folders";

QString digest(const QString &text);
QString scopeOf(const ClientAccount &account);
QString ownerOf(const ClientAccount &account);
QString messageListName(const QString &folderPath);
inline QString folderListName() { return QString::fromUtf16(kFolderListName); }

} // namespace veltrano::mail_cache
