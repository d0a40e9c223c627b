#pragma once
// The one routine through which every IMAP SEARCH answer of the application
// becomes a bounded list of UIDs, so that a huge or malformed answer can
// never make a caller expand millions of numbers or act on a partial list.
//
// The answer is the UID set as the IMAP client prints it (SearchResult::
// text()): comma-separated items, each a UID or two UIDs joined by a colon
// in either order (RFC 9051 §9 sequence-set without "*"); a UID is 1 to
// 4,294,967,295.
//
// The work grows with the answer's length and the limit, never with the
// width of its ranges: at most limit + 1 numbers are produced.

#include <QByteArrayView>
#include <QList>

namespace veltrano::gateway {

struct UidSearch {
    QList<quint32> uids; // distinct, in the order asked for
    bool truncated = false; // more UIDs matched than the limit allowed
};

inline constexpr qsizetype kMaxSearchAnswerLength = 524'288;

// The UIDs above `after`, highest first (or lowest first when `ascending`),
// at most `limit` of them.
//   - `after` outside 0..4,294,967,295 or `limit` outside 1..1,000 is a
//     programming error: ArgumentError naming the argument.
//   - An answer over 524,288 characters: MailFailure "Too many search
//     matches. Add more detail to your search.".
//   - An answer that breaks the form above (an empty one included):
//     MailFailure "Invalid search response.".
// Both MailFailures are not transient.
UidSearch searchUids(QByteArrayView answer, qint64 after = 0, bool ascending = false, int limit = 100);

} // namespace veltrano::gateway
