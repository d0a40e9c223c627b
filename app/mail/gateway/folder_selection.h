#pragma once
// SELECT of a folder by a gateway operation. On the pool's active session
// the selection is remembered (folder and UIDVALIDITY), so that later pooled
// reads know what is selected; a one-shot session remembers nothing.

#include "mail/gateway/imap_session_pool.h"
#include "mail/imap/imap_session.h"

#include <QCoroTask>

namespace veltrano::gateway {

QCoro::Task<imap::SelectedMailbox> selectFolder(ImapSessionPool &pool, imap::ImapSession &session, QString path);

} // namespace veltrano::gateway
