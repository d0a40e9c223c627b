#pragma once
// A name for why a command that changes messages (UID COPY, UID STORE,
// UID EXPUNGE, UID MOVE) failed, for diagnostics events. A pure function of
// the error: its kind and, for a server's refusal, the response codes in
// its text; never the text itself.

#include <QString>

#include <exception>

namespace veltrano::gateway {

// "timeout" for a time limit reached; "unexpected" for anything that is not
// a server's refusal; for a refusal the first of the response codes
// TRYCREATE, NONEXISTENT, OVERQUOTA, LIMIT, UNAVAILABLE, SERVERBUG, NOPERM,
// CANNOT, INUSE, EXPUNGEISSUED, AUTHENTICATIONFAILED, AUTHORIZATIONFAILED
// (RFC 9051 §7.1, RFC 5530) that stands in its text as "[" + code followed
// by "]" or a space, lower-cased; "imap_unclassified" for none.
QString imapMutationFailureCategory(const std::exception &failure);

} // namespace veltrano::gateway
