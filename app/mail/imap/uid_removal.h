#pragma once
// Removing exactly some messages of the selected mailbox by UID: STORE
// +FLAGS (\Deleted) on their UIDs (RFC 9051 §6.4.6), then UID EXPUNGE of the
// same UIDs (RFC 4315 §2.1). A plain EXPUNGE would also remove every other
// message that carries \Deleted, set by another client perhaps, so only a
// server with UIDPLUS may be asked; the callers check it first, each
// refusing in its own words. Without UIDPLUS, expungeOnlyUids removes them
// only while no other message of the mailbox carries \Deleted.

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

// Whether no message of the selected mailbox but some of `uids` carries
// \Deleted (UID SEARCH DELETED).
QCoro::Task<bool> onlyTheseMarked(ImapSession &session, SequenceSet uids);

// For a server without UIDPLUS: removes exactly `uids` of the selected
// mailbox with a plain EXPUNGE, and only when nothing else there carries
// \Deleted, before the flags are set and again right before the EXPUNGE
// (UID SEARCH DELETED). Otherwise it clears the flags it set and gives
// false: another client's marked messages are never expunged by us. The
// window between the last search and the EXPUNGE stays open; a message
// another client marks inside it was marked for removal all the same.
QCoro::Task<bool> expungeOnlyUids(ImapSession &session, SequenceSet uids);

} // namespace veltrano::imap
