#pragma once
// Messages for the read-path tests and benchmark (RFC 5322 with MIME, CRLF
// line ends throughout, so that a server's sizes are the sizes written
// here): plain text, multipart/alternative, HTML with inline pictures of
// exact structure sizes, many attachments, a message of an exact size, a
// text part in broken base64, and an HTML newsletter.

#include <QByteArray>
#include <QList>
#include <QString>

namespace veltrano::test {

// A base64 body (lines of at most 76 characters, no final line break) of
// exactly `octets` bytes as a server counts a part's body, and the bytes it
// stands for. `octets` must be even and at least 4.
struct Base64Body {
    QByteArray text;
    QByteArray decoded;
};
Base64Body base64BodyOf(qint64 octets, int seed = 0);

// The parts of a multipart message; each part is its headers, a blank line
// and its body.
QByteArray multipartMessage(const QString &subject, const QByteArray &subtype, const QList<QByteArray> &parts);

QByteArray plainMessage(const QString &subject, const QString &text);
QByteArray alternativeMessage(const QString &subject, const QString &plain, const QString &html);

// multipart/related: HTML that shows every picture by content id
// ("cid:p<i>@x"), then one image/png part "p<i>.png" per size, base64
// with exactly that body size.
struct PicturesMessage {
    QByteArray message;
    QList<QByteArray> pictures; // the decoded bytes, in order
};
PicturesMessage picturesMessage(const QString &subject, const QList<qint64> &octets, const QString &html = {});

// A short text and `count` attachments "f<i>.pdf".
QByteArray attachmentsMessage(const QString &subject, int count);

// A plain-text message of exactly `bytes` bytes.
QByteArray messageOfSize(const QString &subject, qint64 bytes);

// A text/plain part whose base64 is written in the URL-safe alphabet ("-"
// and "_" for "+" and "/"): a strict MIME decoder reads garbage, a lenient
// one `text`.
QByteArray urlSafeBase64Message(const QString &subject, const QString &text);

// A newsletter: an HTML part of about `htmlBytes` (tables, styles, links)
// with its plain alternative.
QByteArray newsletterMessage(const QString &subject, qint64 htmlBytes);

} // namespace veltrano::test
