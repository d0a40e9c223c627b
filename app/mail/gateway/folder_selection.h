#pragma once
// SELECT of a folder by a gateway operation. Every gateway SELECT goes
// through here, so that the pool's remembered selection (folder and
// UIDVALIDITY of its active session) is always what the server has
// selected: later pooled operations skip a SELECT only on that memory.
// A one-shot session remembers nothing.

#include "mail/gateway/imap_session_pool.h"
#include "mail/imap/imap_session.h"

#include <QCoroTask>

namespace veltrano::gateway {

// SELECT of the path. When `pool` is given and the session is its active
// one, the remembered selection is cleared before (a SELECT deselects
// whatever its outcome, RFC 9051 §6.3.2) and set to the path and the
// reported UIDVALIDITY after.
QCoro::Task<imap::SelectedMailbox> selectFolder(imap::ImapSession &session, QString path,
                                                ImapSessionPool *pool = nullptr);

// Selects `folder` and proves it is the one the messages were listed in:
// the reported UIDVALIDITY must equal `validity`. A validity that cannot
// be one (0 or out of range) is refused before anything is sent; both
// refusals are folderChangedFailure(). With `reuse` nothing is sent when
// the pool's remembered selection is that folder with that UIDVALIDITY
// (RFC 9051 §2.3.1.1: UIDs are only meaningful under their UIDVALIDITY).
QCoro::Task<void> selectListedFolder(imap::ImapSession &session, QString folder, qint64 validity,
                                     ImapSessionPool *pool = nullptr, bool reuse = false);

} // namespace veltrano::gateway
