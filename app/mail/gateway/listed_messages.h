#pragma once
// Messages as a listing gave them, and the checks before acting on them by
// UID.
//
// A UID names a message only together with its folder's UIDVALIDITY
// (RFC 9051 §2.3.1.1): after the value changes, the same UID may name
// another message. So nothing is stored, copied, moved or expunged by UID
// until a SELECT in the same operation has shown the folder's UIDVALIDITY to
// be the one the message was listed with; a message listed without one (0)
// never passes. UIDs are 1 to 4,294,967,295: 0 would go on the wire as "*",
// the folder's last message, and a larger value would wrap around.

#include "domain/mail_item.h"
#include "mail/gateway/imap_session_pool.h"
#include "mail/imap/imap_session.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace veltrano::gateway {

// The most messages one batch call changes.
inline constexpr qsizetype kMaxBatchMessages = 100;

// A refusal with the user's sentence, not transient.
MailFailure refusal(const char *sentence, MailFailure::Kind kind = MailFailure::Kind::unnamed);

// "This folder changed on the server. Refresh before continuing.", of the
// kind folderChanged.
MailFailure folderChangedFailure();

// LIST "" "*": every mailbox at every level.
QCoro::Task<QList<imap::ListResponse>> listEveryMailbox(imap::ImapSession &session);

// The value as a UID or UIDVALIDITY, when it is 1 to 4,294,967,295.
std::optional<quint32> imapNumber(qint64 value);

// U+0000 to U+001F or U+007F somewhere in the text.
bool containsControlCharacter(QStringView text);

// A folder path as a destination or a Trash path: 1 to 1,024 characters
// without control characters.
bool isUsableFolderPath(const QString &path);

// Messages of one folder, all listed with the same UIDVALIDITY (1 to
// 4,294,967,295), with distinct UIDs (the same range), in ascending order.
struct ImapBatch {
    QString folder;
    quint32 validity = 0;
    QList<quint32> uids;

    imap::SequenceSet uidSet() const { return imap::SequenceSet::fromNumbers(uids); }
};

// The batch of the messages, or none when they break a rule above (or the
// list is empty).
std::optional<ImapBatch> imapBatch(const QList<MailItem> &messages);

// The Graph ids of the messages, in order, or none when one is missing or
// empty or two are the same (or the list is empty).
std::optional<QStringList> distinctGraphIds(const QList<MailItem> &messages);

} // namespace veltrano::gateway
