#pragma once
// Removing exactly some messages of the selected mailbox by UID: STORE
// +FLAGS (\Deleted) on their UIDs (RFC 9051 §6.4.6), then UID EXPUNGE of the
// same UIDs (RFC 4315 §2.1). A plain EXPUNGE would also remove every other
// message that carries \Deleted, set by another client perhaps, so only a
// server with UIDPLUS may be asked; the callers check it first, each
// refusing in its own words.

#include "mail/imap/imap_session.h"

#include <QCoroTask>

#include <exception>
#include <functional>

namespace veltrano::imap {

// Whether the server answers the STORE with the new flags (FETCH) or, as
// +FLAGS.SILENT asks, without.
enum class FlagEcho { reported, silent };

// The command of a removal that failed.
enum class UidRemovalStep { store, expunge };

using UidRemovalFailed = std::function<void(UidRemovalStep step, const std::exception &failure)>;

// The two commands, by UID. A failure of either passes on unchanged once
// `failed` (when given) has seen it; after a failed STORE nothing more is
// sent.
QCoro::Task<void> removeUids(ImapSession &session, SequenceSet uids, FlagEcho echo, UidRemovalFailed failed = {});

} // namespace veltrano::imap
