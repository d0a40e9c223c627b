/*
 * Keeps the pool's remembered selection in step with the server. selectFolder clears that memory,
 * sends SELECT, then records the path and the reported UIDVALIDITY. selectListedFolder builds on
 * it: it checks the reported UIDVALIDITY against the listing's value and, with reuse, skips the
 * SELECT when the memory already matches.
 */
#include "mail/gateway/folder_selection.h"

#include "mail/gateway/listed_messages.h"

namespace veltrano::gateway {

QCoro::Task<imap::SelectedMailbox> selectFolder(imap::ImapSession &session, QString path, ImapSessionPool *pool)
{
    // Only the pool's browse session may touch its memory, so for any other session the pool is
    // ignored from here on.
    if (pool && !pool->isBrowseSession(session))
        pool = nullptr;
    // Cleared before sending, so a failed SELECT leaves the memory empty rather than naming a
    // stale folder.
    if (pool)
        pool->clearSelection();
    auto selecting = session.select(path);
    imap::SelectedMailbox selected = co_await std::move(selecting);
    if (pool)
        pool->rememberSelection(path, selected.uidValidity);
    co_return selected;
}

QCoro::Task<void> selectListedFolder(imap::ImapSession &session, QString folder, qint64 validity,
                                     ImapSessionPool *pool, bool reuse)
{
    const std::optional<quint32> expected = imapNumber(validity);
    // A validity that imapNumber cannot turn into a UIDVALIDITY fails here, before any command is
    // sent.
    if (!expected)
        throw folderChangedFailure();
    if (reuse && pool && pool->isBrowseSession(session) && pool->selectedFolder() == folder
        && pool->selectedValidity() == expected)
        co_return;
    auto selecting = selectFolder(session, folder, pool);
    const imap::SelectedMailbox selected = co_await std::move(selecting);
    if (selected.uidValidity != expected)
        throw folderChangedFailure();
}

} // namespace veltrano::gateway
