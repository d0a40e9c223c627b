#pragma once
// Small MIME messages for the tests: written with "\n" for readability and
// sent with CRLF line ends as they arrive from a server.

#include "mail/mime/mime_message.h"
#include "support/qt_printers.h"

#include <QByteArray>

namespace veltrano::mime::test {

inline QByteArray crlf(QByteArray text)
{
    return text.replace("\n", "\r\n");
}

inline MimeMessage message(const char *text)
{
    return MimeMessage::parse(crlf(text));
}

// A multipart/mixed message whose parts follow the given part texts (each
// its headers, a blank line and its body).
inline QByteArray multipartMixed(const QList<QByteArray> &parts, const QByteArray &headers = {})
{
    QByteArray text = "From: Ann <ann@example.org>\nSubject: Parts\nMIME-Version: 1.0\n" + headers +
                      "Content-Type: multipart/mixed; boundary=\"b0\"\n\n";
    for (const QByteArray &part : parts)
        text += "--b0\n" + part + "\n";
    text += "--b0--\n";
    return crlf(text);
}

} // namespace veltrano::mime::test
