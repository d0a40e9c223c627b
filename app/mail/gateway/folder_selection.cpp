#include "mail/gateway/folder_selection.h"

namespace veltrano::gateway {

QCoro::Task<imap::SelectedMailbox> selectFolder(ImapSessionPool &pool, imap::ImapSession &session, QString path)
{
    const bool pooled = pool.isBrowseSession(session);
    if (pooled)
        pool.clearSelection(); // a failed SELECT leaves nothing selected (RFC 9051 §6.3.2)
    auto selecting = session.select(path);
    imap::SelectedMailbox selected = co_await std::move(selecting);
    if (pooled)
        pool.rememberSelection(path, selected.uidValidity);
    co_return selected;
}

} // namespace veltrano::gateway
