#pragma once
// Pieces of the gateway's message lists that stand on their own: the
// refusal of an unusable folder path and the newest page of a selected
// folder.

#include "mail/imap/imap_session.h"

#include <QCoroTask>
#include <QList>
#include <QString>

namespace veltrano::gateway {

inline constexpr qsizetype kHeaderPageSize = 50;
inline constexpr qsizetype kMaxRefreshedHeaders = 500;

// A folder path with a control character (U+0000..U+001F, U+007F) names no
// folder the user could have picked: refused with "Refresh the folder list
// and choose the folder again." (MailFailure, not transient).
void requireUsableFolderPath(const QString &path);

// FETCH by sequence numbers of the newest 50 of `exists` messages
// (max(1, exists - 49):exists) with the header items, sizes and structures
// too when asked; nothing is sent when the folder is empty.
QCoro::Task<QList<imap::FetchRecord>> fetchNewestHeaders(imap::ImapSession &session, quint32 exists,
                                                         bool sizeAndStructure);

} // namespace veltrano::gateway
