#pragma once
// What the caller of an IMAP operation meets when it fails, and the one
// diagnostics event the failure leaves.
//
// A MailFailure passes unchanged (its own sentence and transient flag); a
// format error (a malformed server answer, an undecodable message) becomes
// ImapFormatFailure; anything else, a time-out included, becomes the
// transient generic sentence. No server text ever reaches a sentence.

#include "domain/client_account.h"
#include "domain/mail_failure.h"

#include <QString>

#include <exception>
#include <optional>

namespace veltrano::gateway {

// "Mailbox operation failed. Check the server, login, TLS settings, and
// connection."
QString genericMailboxFailureSentence();

// The generic sentence, transient.
MailFailure genericMailboxFailure();

// A malformed server answer or an undecodable MIME text. Callers catch it by
// type to fall back to downloading the whole message; its sentence is the
// generic one, and it is transient.
class ImapFormatFailure : public MailFailure {
public:
    ImapFormatFailure() : MailFailure(genericMailboxFailureSentence(), true, Kind::generic) {}
};

// "imap_<operation>_failure", or "imap_failure" without an operation name.
QString imapFailureEventName(const std::optional<QString> &operation);

// Records the operation's failure event (host, port, STARTTLS and OAuth
// flags of the account, the elapsed milliseconds, and as failure type
// "transient" or "mail_failure" for a MailFailure, else the error's kind),
// then throws what the caller gets (see above).
[[noreturn]] void failImapOperation(std::exception_ptr failure, const ClientAccount &account,
                                    const std::optional<QString> &operation, qint64 elapsedMs);

} // namespace veltrano::gateway
