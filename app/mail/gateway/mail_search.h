#pragma once
// The online search of one IMAP folder.

#include <QString>

namespace veltrano::gateway {

inline constexpr qsizetype kMaxSearchQueryLength = 512;

// The search term: the query trimmed of white space. It must not be blank,
// must be at most 512 characters long as given and must hold no control
// character (U+0000..U+001F, U+007F); otherwise MailFailure "Enter a search
// of 1–512 characters without control characters." (not transient). The
// IMAP command builder quotes the term (or sends it as a literal when it is
// not ASCII), so it is not escaped here.
QString searchTerm(const QString &query);

} // namespace veltrano::gateway
