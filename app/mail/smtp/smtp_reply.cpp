/*
 * Turns framed reply lines into SmtpReply values one line per call. Each line is length-checked,
 * stripped of its line end and checked for a valid code that matches the reply in progress. Its
 * text is then added to the pending reply, which is returned and cleared by the line that has no
 * hyphen.
 */
#include "mail/smtp/smtp_reply.h"

#include "mail/smtp/smtp_error.h"

namespace veltrano::smtp {

namespace {

bool inRange(char c, char low, char high) { return c >= low && c <= high; }

} // namespace

std::optional<SmtpReply> SmtpReplyParser::addLine(QByteArrayView line)
{
    // Whatever happens below, a failed line ends the reply in progress.
    struct ResetOnThrow {
        // Any throw before done is set clears the pending reply, so the next call starts a new
        // reply.
        SmtpReplyParser &parser;
        bool done = false;
        ~ResetOnThrow()
        {
            if (!done)
                parser.reset();
        }
    } guard{*this};

    // The bound is checked before the line end is stripped, so CRLF counts toward maxLineBytes.
    if (line.size() > _limits.maxLineBytes)
        throw SmtpFormatError(QStringLiteral("reply line longer than %1 bytes").arg(_limits.maxLineBytes));
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    if (line.size() < 3 || !inRange(line[0], '2', '5') || !inRange(line[1], '0', '5') || !inRange(line[2], '0', '9'))
        throw SmtpFormatError(QStringLiteral("reply without a valid code"));
    const int code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    bool last = true;
    if (line.size() > 3) {
        if (line[3] == '-')
            last = false;
        else if (line[3] != ' ')
            throw SmtpFormatError(QStringLiteral("reply code not followed by a space or a hyphen"));
    }
    if (inReply() && code != _pending.code)
        throw SmtpFormatError(QStringLiteral("reply lines with different codes"));
    if (_pending.lines.size() >= _limits.maxLines)
        throw SmtpFormatError(QStringLiteral("reply of more than %1 lines").arg(_limits.maxLines));

    _pending.code = code;
    // Text starts after the code and its separator: "250-PIPELINING" stores "PIPELINING", while
    // "250" or "250 " stores an empty line.
    _pending.lines.append(QString::fromUtf8(line.size() > 4 ? line.sliced(4) : QByteArrayView()));
    guard.done = true;
    if (!last)
        return std::nullopt;
    return std::exchange(_pending, {});
}

} // namespace veltrano::smtp
