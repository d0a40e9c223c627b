/*
 * Copies the message byte by byte, tracking whether the next byte starts a line, so that dots can
 * be doubled and line ends rewritten in one pass.
 */
#include "mail/smtp/smtp_data.h"

namespace veltrano::smtp {

QByteArray smtpDataBlock(QByteArrayView message)
{
    QByteArray out;
    out.reserve(message.size() + message.size() / 64 + 5);
    bool lineStart = true;
    for (qsizetype i = 0; i < message.size(); ++i) {
        const char c = message[i];
        if (c == '\r' || c == '\n') {
            // CRLF, a bare CR and a bare LF each end one line.
            if (c == '\r' && i + 1 < message.size() && message[i + 1] == '\n')
                ++i;
            out.append("\r\n");
            lineStart = true;
            continue;
        }
        if (lineStart && c == '.')
            out.append('.');
        out.append(c);
        lineStart = false;
    }
    // A message that is empty or already ends in a line end gets no extra CRLF, so an empty
    // message becomes just the ending line.
    if (!lineStart)
        out.append("\r\n");
    out.append(".\r\n");
    return out;
}

} // namespace veltrano::smtp
