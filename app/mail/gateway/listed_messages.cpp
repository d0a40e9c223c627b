/*
 * Helpers that check listed messages before anything acts on them by UID or Graph id. imapNumber
 * limits UIDs and UIDVALIDITY values, and isUsableFolderPath limits folder paths. imapBatch
 * accepts only a list of one folder and one validity with distinct UIDs, and distinctGraphIds does
 * the same for Graph ids. The checks give none or false instead of throwing, and the caller builds
 * the refusal, with refusal and folderChangedFailure making non-transient failures.
 */
#include "mail/gateway/listed_messages.h"

#include "core/white_space.h"

#include <QSet>

#include <algorithm>
#include <limits>

namespace veltrano::gateway {

namespace {

constexpr qsizetype kMaxFolderPathLength = 1024;

} // namespace

MailFailure refusal(const char *sentence, MailFailure::Kind kind)
{
    return MailFailure(QString::fromUtf8(sentence), false, kind);
}

MailFailure folderChangedFailure()
{
    return refusal("This folder changed on the server. Refresh before continuing.", MailFailure::Kind::folderChanged);
}

QCoro::Task<QList<imap::ListResponse>> listEveryMailbox(imap::ImapSession &session)
{
    auto listing = session.list(QString(), QStringLiteral("*"));
    co_return co_await std::move(listing);
}

std::optional<quint32> imapNumber(qint64 value)
{
    // Zero and negative values fail, and so does 4,294,967,296; 4,294,967,295, the largest
    // quint32, passes.
    if (value < 1 || value > qint64(std::numeric_limits<quint32>::max()))
        return std::nullopt;
    return quint32(value);
}

bool containsControlCharacter(QStringView text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return isAsciiControl(c.unicode()); });
}

bool isUsableFolderPath(const QString &path)
{
    return !path.isEmpty() && path.size() <= kMaxFolderPathLength && !containsControlCharacter(path);
}

std::optional<ImapBatch> imapBatch(const QList<MailItem> &messages)
{
    if (messages.isEmpty())
        return std::nullopt;
    const MailItem &first = messages.first();
    // The first message sets the validity; a message listed without one (0) fails the whole batch
    // here.
    const std::optional<quint32> validity = imapNumber(first.validity());
    if (!validity)
        return std::nullopt;
    ImapBatch batch{first.folder(), *validity, {}};
    QSet<quint32> seen;
    for (const MailItem &message : messages) {
        const std::optional<quint32> uid = imapNumber(message.uid());
        // Every message must match the first message's raw validity exactly, and a repeated UID,
        // such as 7 twice, refuses the whole list.
        if (message.folder() != batch.folder || message.validity() != first.validity() || !uid || seen.contains(*uid))
            return std::nullopt;
        seen.insert(*uid);
        batch.uids.append(*uid);
    }
    // Sorting comes after the checks, so 9, 3, 5 becomes 3, 5, 9 for uidSet.
    std::sort(batch.uids.begin(), batch.uids.end());
    return batch;
}

std::optional<QStringList> distinctGraphIds(const QList<MailItem> &messages)
{
    if (messages.isEmpty())
        return std::nullopt;
    QStringList ids;
    for (const MailItem &message : messages) {
        const std::optional<QString> &id = message.graphId();
        // The input order is kept, and a duplicate refuses the whole list.
        if (!id || id->isEmpty() || ids.contains(*id))
            return std::nullopt;
        ids.append(*id);
    }
    return ids;
}

} // namespace veltrano::gateway
