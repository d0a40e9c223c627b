#pragma once
// IMAP failures. A server's NO, BAD or BYE becomes an ImapProtocolError that
// keeps the whole response text with its bracketed code, so callers classify
// by kind and code and never re-parse. A server answer that breaks the
// grammar or a bound becomes an ImapFormatError. Time-outs, socket and TLS
// failures stay net::NetError.

#include "core/errors.h"

#include <QString>

namespace veltrano::imap {

// RFC 9051 §7.1: the status of a tagged or untagged response.
enum class StatusKind { Ok, No, Bad, Bye, Preauth };

class ImapProtocolError : public Failure {
public:
    // `responseText` is everything after the status word, code included
    // ("[AUTHENTICATIONFAILED] Authentication failed."); `code` is the code's
    // upper-cased name ("AUTHENTICATIONFAILED"), empty when there is none.
    // `detail`, when given, is appended to the message (for example the
    // decoded challenge of a failed SASL exchange).
    ImapProtocolError(StatusKind status, QString responseText, QString code, QString command,
                      QString detail = {});

    StatusKind status() const noexcept { return _status; }
    const QString &responseText() const noexcept { return _responseText; }
    const QString &code() const noexcept { return _code; }
    // The command name ("LOGIN", "UID FETCH"); empty for an untagged BYE
    // that arrived outside a command.
    const QString &command() const noexcept { return _command; }

private:
    StatusKind _status;
    QString _responseText;
    QString _code;
    QString _command;
};

// A malformed server answer: grammar broken, a bound exceeded, or an answer
// that contradicts what was asked.
class ImapFormatError : public FormatError {
public:
    explicit ImapFormatError(const QString &reason);
    // The broken rule alone ("literal larger than 33554432 bytes").
    const QString &reason() const noexcept { return _reason; }

private:
    QString _reason;
};

} // namespace veltrano::imap
