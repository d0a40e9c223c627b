#pragma once
// The steps that both forms of a message download share: what one attempt
// works on, the selection of the message's folder with its UIDVALIDITY
// check, the size check that keeps large messages from being fetched, and
// the rule that an answer about a message is exactly one record with its
// UID.
//
// All failures here are MailFailures with their final sentences, not
// transient: retrying cannot change a folder that changed, a message that
// is gone or one that is too large.

#include "domain/mail_failure.h"
#include "domain/mail_item.h"
#include "mail/gateway/imap_session_pool.h"
#include "mail/imap/imap_session.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <optional>

namespace veltrano::gateway {

// Largest RFC822 size that is downloaded.
inline constexpr qint64 kMaxDownloadBytes = 20'971'520;

// Shared by the attempts of one download: the size once a check read it,
// and the last step reached (a diagnostics failure type only).
struct DownloadProgress {
    std::optional<qint64> knownSize;
    QString stage = QStringLiteral("start");
};

// One attempt of a download.
struct MessageDownload {
    MailItem item;
    // The pool when the session is its active one: its remembered selection
    // is then read and kept up to date. Null on a one-shot session.
    ImapSessionPool *pool = nullptr;
    // Skip the SELECT when the pool's session has the folder selected with
    // the item's UIDVALIDITY.
    bool reuseSelection = false;
    // Check the size (or take the remembered one) before any content.
    bool checkSize = false;
    // Outlives the attempt.
    DownloadProgress *progress = nullptr;

    void reach(const char *stage) const { progress->stage = QString::fromLatin1(stage); }
};

// "This message is no longer in this folder."
MailFailure messageGone();

// The item's UID as IMAP knows it (1 to 4,294,967,295); any other value
// cannot name a message in the folder (messageGone).
quint32 messageUid(const MailItem &item);

// The record when the answer is exactly one message and that message has
// the UID; else nullptr.
const imap::FetchRecord *onlyRecordFor(const QList<imap::FetchRecord> &answer, quint32 uid);

// Selects the item's folder, or keeps the pool's selection when the attempt
// may reuse it and it is the item's folder with the item's non-zero
// UIDVALIDITY. Fails with "This folder changed on the server. Refresh
// before continuing." when the item's UIDVALIDITY is 0 (before anything is
// sent) or differs from the server's.
QCoro::Task<void> selectMessageFolder(imap::ImapSession &session, const MessageDownload &download);

// The size rule: a size that is missing or negative fails with "This
// message size could not be checked. Retry after refreshing the folder.";
// one above kMaxDownloadBytes with "This message is larger than the current
// 20 MB download limit. Open it in webmail for now."; otherwise it becomes
// the known size.
void validateSize(std::optional<qint64> size, DownloadProgress &progress);

// UID FETCH (UID RFC822.SIZE) on the selected folder, then the size rule;
// an answer that is not exactly one message with the UID counts as a
// missing size.
QCoro::Task<void> checkSize(imap::ImapSession &session, quint32 uid, DownloadProgress &progress);

} // namespace veltrano::gateway
