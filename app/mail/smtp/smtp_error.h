#pragma once
// SMTP failures. A server's negative or unexpected reply becomes an
// SmtpReplyError that keeps the code, the full text and the stage and command
// it answered, so callers classify without re-parsing. A reply that breaks
// the grammar or a bound becomes an SmtpFormatError. Time-outs, socket and
// TLS failures stay net::NetError.

#include "core/errors.h"
#include "domain/mail_failure.h"
#include "mail/smtp/smtp_reply.h"

#include <QString>

namespace veltrano::smtp {

// The steps of a session, as failures and diagnostics name them.
enum class SmtpStage {
    Connect,      // TCP, implicit TLS and the greeting
    Ehlo,         // EHLO and its extension list
    StartTls,     // STARTTLS, the handshake and the second EHLO
    Authenticate, // AUTH and its continuation answers
    Send,         // MAIL FROM, RCPT TO, DATA and the final reply
};

// "connect", "ehlo", "starttls", "authenticate", "send".
QString stageName(SmtpStage stage);

class SmtpReplyError : public Failure {
public:
    // `command` is the command's keyword(s) ("MAIL FROM", "AUTH XOAUTH2"),
    // never its arguments, or "greeting" for the server's first reply.
    SmtpReplyError(SmtpStage stage, QString command, SmtpReply reply);

    SmtpStage stage() const noexcept { return _stage; }
    const QString &command() const noexcept { return _command; }
    const SmtpReply &reply() const noexcept { return _reply; }
    int code() const noexcept { return _reply.code; }
    // All lines of the reply joined with spaces.
    QString text() const { return _reply.text(); }

private:
    SmtpStage _stage;
    QString _command;
    SmtpReply _reply;
};

// A malformed server reply: grammar broken or a bound exceeded.
class SmtpFormatError : public FormatError {
public:
    explicit SmtpFormatError(const QString &reason);
    // The broken rule alone ("reply lines with different codes").
    const QString &reason() const noexcept { return _reason; }

private:
    QString _reason;
};

// The connection is not encrypted, so nothing that carries credentials or
// mail may go out on it: the server did not offer STARTTLS (or something on
// the way removed the offer, RFC 3207 section 6), or the caller did not
// upgrade. A failure of the account's configuration, never worth a retry.
class SmtpNotEncrypted : public MailFailure {
public:
    SmtpNotEncrypted();
};

} // namespace veltrano::smtp
