#pragma once
// The JSON forms in which the offline mailbox cache keeps messages and
// folders (one element of a snapshot each). Attachment bytes are never
// stored. A required key that is missing or of another type is a TypeError
// and makes the whole snapshot unreadable; texts are not otherwise checked.

#include "core/json.h"
#include "domain/mail_folder.h"
#include "domain/mail_item.h"

namespace veltrano::offline {

// The revision of the body preparation whose output the cache may keep. A
// message stored by another revision (or none) reads as not loaded, so it
// is downloaded and prepared again.
inline constexpr int kMailboxBodyRevision = 8;
bool compatibleMailboxBodyRevision(const json::Json &value);

json::Json encodeMessage(const MailItem &message);
// Appends the compact JSON text of encodeMessage(message) to `out` (the
// bytes json::dumpBulk() writes for it), the body texts converted straight
// from UTF-16.
void appendMessageText(const MailItem &message, QByteArray &out);
MailItem decodeMessage(const json::Json &value);

json::Json encodeFolder(const MailFolder &folder);
MailFolder decodeFolder(const json::Json &value);

} // namespace veltrano::offline
