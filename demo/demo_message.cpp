/*
 * Turns one demo message into raw bytes with CRLF line ends. The builder calls fill its fields.
 * headers() writes the address, subject, date and threading fields. body() nests the text into
 * multipart/alternative, then related for inline pictures, then mixed for attachments. The helpers
 * encode names and subjects, split base64 into 76-character lines, and frame parts with boundaries
 * from one counter shared by every message in the process.
 */
#include "demo_message.h"

#include <QLocale>
#include <QStringList>

#include <algorithm>

namespace veltrano::demo {

namespace {

bool isAscii(const QString &text)
{
    // Only printable ASCII, 0x20 to 0x7E, counts: a tab, a newline or any non-ASCII letter sends
    // the whole text through the encoded-word path.
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F; });
}

// RFC 2047 encoded word for header text outside printable ASCII.
QByteArray headerText(const QString &text)
{
    // The whole text becomes a single encoded word, whatever its length.
    return isAscii(text) ? text.toUtf8() : "=?UTF-8?B?" + text.toUtf8().toBase64() + "?=";
}

QByteArray mailbox(const DemoPerson &person)
{
    if (person.name.isEmpty())
        return person.address.toUtf8();
    // An ASCII name goes in quotes. Any other name is an encoded word, which may not be quoted, so
    // it stands bare before the address.
    const QByteArray name = isAscii(person.name) ? '"' + person.name.toUtf8() + '"' : headerText(person.name);
    return name + " <" + person.address.toUtf8() + '>';
}

QByteArray mailboxList(const QList<DemoPerson> &people)
{
    QList<QByteArray> out;
    for (const DemoPerson &person : people)
        out.append(mailbox(person));
    // Folded after each address (RFC 5322 section 2.2.3), so thousands of
    // recipients never make one overlong line.
    return out.join(",\r\n ");
}

QByteArray base64Lines(const QByteArray &bytes)
{
    const QByteArray text = bytes.toBase64();
    QByteArray out;
    // Base64 lines hold at most 76 characters. For example, 200 input bytes give 268 characters:
    // three full lines and one of 40.
    for (qsizetype at = 0; at < text.size(); at += 76)
        out += text.mid(at, 76) + "\r\n";
    return out;
}

QByteArray crlf(const QString &text)
{
    QByteArray out = text.toUtf8();
    // Lines already ending in CRLF are first reduced to LF, so "a\r\nb" stays "a\r\nb" instead of
    // becoming "a\r\r\nb".
    out.replace("\r\n", "\n").replace('\n', "\r\n");
    return out;
}

QByteArray textPart(const QByteArray &subtype, const QString &text)
{
    if (subtype == "plain")
        return "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + crlf(text) +
               "\r\n";
    return "Content-Type: text/" + subtype + "; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           base64Lines(text.toUtf8());
}

// A multipart entity: its Content-Type header, a blank line and the parts.
QByteArray multipart(const QByteArray &subtype, const QList<QByteArray> &parts)
{
    // The counter is shared by every call, so the alternative, related and mixed boundaries of one
    // message, which nest inside each other, always differ.
    static int counter = 0;
    const QByteArray boundary = "=_demo_" + subtype + '_' + QByteArray::number(++counter);
    QByteArray out = "Content-Type: multipart/" + subtype + "; boundary=\"" + boundary + "\"\r\n\r\n";
    for (const QByteArray &part : parts)
        out += "--" + boundary + "\r\n" + part + (part.endsWith("\r\n") ? "" : "\r\n");
    return out + "--" + boundary + "--\r\n";
}

} // namespace

DemoMessage::DemoMessage(DemoPerson from, QList<DemoPerson> to, QString subject, QDateTime date, QString messageId)
    : _from(std::move(from)), _to(std::move(to)), _subject(std::move(subject)), _date(std::move(date)),
      _messageId(std::move(messageId))
{
}

DemoMessage &DemoMessage::cc(QList<DemoPerson> people)
{
    _cc = std::move(people);
    return *this;
}

DemoMessage &DemoMessage::replyTo(QString messageId)
{
    _inReplyTo = std::move(messageId);
    return *this;
}

DemoMessage &DemoMessage::plain(QString text)
{
    _plain = std::move(text);
    return *this;
}

DemoMessage &DemoMessage::html(QString html, QString plainAlternative)
{
    _html = std::move(html);
    _plain = std::move(plainAlternative);
    return *this;
}

DemoMessage &DemoMessage::inlinePicture(QString contentId, QString fileName, QByteArray png)
{
    _files.append({std::move(contentId), std::move(fileName), "image/png", std::move(png)});
    return *this;
}

DemoMessage &DemoMessage::attachment(QString fileName, QByteArray mimeType, QByteArray bytes)
{
    _files.append({QString(), std::move(fileName), std::move(mimeType), std::move(bytes)});
    return *this;
}

QByteArray DemoMessage::headers() const
{
    // The date is converted to UTC so the fixed +0000 offset holds. The C locale keeps day and
    // month names in English whatever the system locale is.
    const QDateTime utc = _date.toUTC();
    QByteArray out = "From: " + mailbox(_from) + "\r\n";
    out += "To: " + mailboxList(_to) + "\r\n";
    if (!_cc.isEmpty())
        out += "Cc: " + mailboxList(_cc) + "\r\n";
    out += "Subject: " + headerText(_subject) + "\r\n";
    out += "Date: " + QLocale::c().toString(utc, QStringLiteral("ddd, d MMM yyyy hh:mm:ss")).toLatin1() + " +0000\r\n";
    out += "Message-ID: <" + _messageId.toUtf8() + ">\r\n";
    // Both threading headers carry the same single id, the one given to replyTo.
    if (!_inReplyTo.isEmpty()) {
        out += "In-Reply-To: <" + _inReplyTo.toUtf8() + ">\r\n";
        out += "References: <" + _inReplyTo.toUtf8() + ">\r\n";
    }
    return out + "MIME-Version: 1.0\r\n";
}

QByteArray DemoMessage::body() const
{
    // With HTML, the plain text comes first in the alternative, since RFC 2046 orders alternatives
    // from plainest to richest.
    QByteArray text = _html.isEmpty() ? textPart("plain", _plain)
                                      : multipart("alternative", {textPart("plain", _plain), textPart("html", _html)});
    QList<QByteArray> pictures;
    QList<QByteArray> attachments;
    for (const File &file : _files) {
        const QByteArray name = headerText(file.fileName);
        QByteArray part = "Content-Type: " + file.mimeType + "; name=\"" + name + "\"\r\n" +
                          "Content-Transfer-Encoding: base64\r\n";
        // A content id marks an inline picture: it gets a Content-ID for the HTML's cid: reference
        // and an inline disposition. A file without one is an attachment.
        if (!file.contentId.isEmpty())
            part += "Content-ID: <" + file.contentId.toUtf8() + ">\r\nContent-Disposition: inline; filename=\"" +
                    name + "\"\r\n\r\n";
        else
            part += "Content-Disposition: attachment; filename=\"" + name + "\"\r\n\r\n";
        part += base64Lines(file.bytes);
        (file.contentId.isEmpty() ? attachments : pictures).append(part);
    }
    // The nesting goes outward: an HTML message with one picture and one attachment becomes
    // mixed[related[alternative[plain, html], picture], attachment].
    if (!pictures.isEmpty())
        text = multipart("related", QList<QByteArray>{text} + pictures);
    if (!attachments.isEmpty())
        text = multipart("mixed", QList<QByteArray>{text} + attachments);
    return text;
}

QByteArray DemoMessage::bytes() const
{
    // A single part's own headers follow the message headers directly.
    return headers() + body();
}

} // namespace veltrano::demo
