#pragma once
// SMTP replies (RFC 5321 section 4.2) and their parser, which never touches a
// socket: it is handed one line at a time, as the line reader framed it, and
// answers "here is a reply" or "need another line", or throws when the line
// breaks the grammar or a bound.
//
//   Reply-line = *( Reply-code "-" [ textstring ] CRLF )
//                Reply-code [ SP textstring ] CRLF
//   Reply-code = %x32-35 %x30-35 %x30-39
//   textstring = 1*(%d09 / %d32-126)          (RFC 6531 allows UTF-8 too)
//
// Every line of a multi-line reply must carry the same code (section 4.2.1).
// A bare LF ends a line as well as CRLF: servers that send one are common and
// the line's meaning is unambiguous.

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>

namespace veltrano::smtp {

struct SmtpReplyLimits {
    // One reply line, line end included. RFC 5321 section 4.5.3.1.5 allows
    // 512 octets; real servers send longer texts, so allow more but stay
    // bounded.
    qsizetype maxLineBytes = 4096;
    // Lines of one reply (an EHLO answer lists one extension per line).
    int maxLines = 128;
};

struct SmtpReply {
    int code = 0;
    // The text of each line after the code and its separator, in order.
    QStringList lines;

    bool isPositive() const { return code >= 200 && code < 300; }     // 2yz
    bool isIntermediate() const { return code >= 300 && code < 400; } // 3yz
    // The lines joined with single spaces, for failures and logs.
    QString text() const { return lines.join(QLatin1Char(' ')); }
    bool operator==(const SmtpReply &) const = default;
};

class SmtpReplyParser {
public:
    explicit SmtpReplyParser(SmtpReplyLimits limits = {}) : _limits(limits) {}

    const SmtpReplyLimits &limits() const { return _limits; }

    // Takes one line (its CRLF or LF included, or missing at the end of the
    // stream); returns the reply when this line ends one. A broken line
    // throws SmtpFormatError and leaves the parser ready for a new reply.
    std::optional<SmtpReply> addLine(QByteArrayView line);

    // True between the first and the last line of a multi-line reply.
    bool inReply() const { return !_pending.lines.isEmpty(); }
    void reset() { _pending = {}; }

private:
    SmtpReplyLimits _limits;
    SmtpReply _pending;
};

} // namespace veltrano::smtp
