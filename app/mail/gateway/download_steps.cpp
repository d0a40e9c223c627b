/*
 * Implements the download steps both download forms share. It maps an item's UID into IMAP's
 * 32-bit range and accepts an answer only when it is exactly one record for that UID. It selects
 * the folder through selectListedFolder and checks RFC822.SIZE before any content is fetched.
 * checkSize assumes the folder is already selected on the session, and it stores an accepted size
 * in the DownloadProgress that the attempts share.
 */
#include "mail/gateway/download_steps.h"

#include "mail/gateway/folder_selection.h"

#include <limits>

namespace veltrano::gateway {

MailFailure messageGone() { return MailFailure(QStringLiteral("This message is no longer in this folder.")); }

quint32 messageUid(const MailItem &item)
{
    // A UID below 1 or above 4,294,967,295 cannot name a message, so it is reported as gone
    // instead of being narrowed by the cast.
    if (item.uid() < 1 || item.uid() > std::numeric_limits<quint32>::max())
        throw messageGone();
    return quint32(item.uid());
}

const imap::FetchRecord *onlyRecordFor(const QList<imap::FetchRecord> &answer, quint32 uid)
{
    // An empty answer, two records, or one record for another UID all give nullptr.
    if (answer.size() != 1 || answer.front().uid != uid)
        return nullptr;
    return &answer.front();
}

QCoro::Task<void> selectMessageFolder(imap::ImapSession &session, const MessageDownload &download)
{
    return selectListedFolder(session, download.item.folder(), download.item.validity(), download.pool,
                              download.reuseSelection);
}

void validateSize(std::optional<qint64> size, DownloadProgress &progress)
{
    if (!size || *size < 0)
        throw MailFailure(QStringLiteral("This message size could not be checked. Retry after refreshing the folder."));
    if (*size > kMaxDownloadBytes)
        throw MailFailure(QStringLiteral("This message is larger than the current 20 MB download limit. Open it in "
                                         "webmail for now."));
    // Only a size that passed both checks is stored; a refused size leaves knownSize as it was.
    progress.knownSize = size;
}

QCoro::Task<void> checkSize(imap::ImapSession &session, quint32 uid, DownloadProgress &progress)
{
    imap::FetchRequest request;
    request.uid = true;
    request.rfc822Size = true;
    auto fetching = session.fetch(imap::SequenceSet::single(uid), request, true);
    const QList<imap::FetchRecord> answer = co_await std::move(fetching);
    const imap::FetchRecord *record = onlyRecordFor(answer, uid);
    // A missing or mismatched record becomes an absent size, which validateSize refuses.
    validateSize(record ? record->rfc822Size : std::nullopt, progress);
}

} // namespace veltrano::gateway
