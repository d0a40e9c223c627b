/*
 * Builds test messages as raw CRLF bytes. headers writes the common head, wrapped and textPart
 * make base64 bodies, and multipartMessage joins parts between boundary lines. base64BodyOf
 * searches for a line width and encoded length whose wrapped size equals the requested octet
 * count, which picturesMessage relies on for exact picture body sizes. messageOfSize pads with
 * lines of 'a' to an exact total.
 */
#include "support/read_fixtures.h"

#include <QStringList>

#include <stdexcept>

namespace veltrano::test {

namespace {

QByteArray headers(const QString &subject, const QByteArray &contentType)
{
    static int counter = 0;
    return "From: Sender <sender@example.org>\r\n"
           "To: Alice <alice@example.org>\r\n"
           "Subject: " + subject.toUtf8() + "\r\n"
           "Date: Mon, 7 Dec 2026 10:00:00 +0000\r\n"
           "Message-ID: <read-" + QByteArray::number(++counter) + "@example.org>\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: " + contentType + "\r\n";
}

// Lines of at most `width` characters joined by CRLF.
QByteArray wrapped(const QByteArray &text, int width)
{
    QByteArray out;
    // No break follows the last line: 160 characters at width 76 give lines of 76, 76 and 8.
    for (qsizetype at = 0; at < text.size(); at += width) {
        if (at)
            out += "\r\n";
        out += text.mid(at, width);
    }
    return out;
}

QByteArray textPart(const QByteArray &subtype, const QString &text)
{
    return "Content-Type: text/" + subtype + "; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        + wrapped(text.toUtf8().toBase64(), 76);
}

} // namespace

Base64Body base64BodyOf(qint64 octets, int seed)
{
    // With lines of `width` characters, L characters take
    // L + 2 * (ceil(L / width) - 1) bytes; some width in steps of 4 hits
    // every even size.
    for (int width = 76; width >= 40; width -= 4) {
        // Starts a little below the length that would fill `octets` once two bytes per break are
        // added, stepping in multiples of 4. For octets 200 at width 76 the search starts at 184
        // and stops at 196, which takes 3 lines and 196 + 4 = 200 bytes.
        for (qint64 length = (octets * width / (width + 2)) / 4 * 4 - 8; length <= octets; length += 4) {
            if (length <= 0)
                continue;
            const qint64 lines = (length + width - 1) / width;
            if (length + 2 * (lines - 1) != octets)
                continue;
            // A length that is a multiple of 4 stands for length / 4 * 3 bytes, 147 for 196, whose
            // base64 has no padding and is exactly that long.
            QByteArray decoded(length / 4 * 3, Qt::Uninitialized);
            for (qsizetype i = 0; i < decoded.size(); ++i)
                decoded[i] = char((i * 131 + seed * 17) % 251);
            return {wrapped(decoded.toBase64(), width), decoded};
        }
    }
    // Reached for odd sizes, since every candidate length is even and each break adds two bytes.
    throw std::invalid_argument("no base64 body of that size");
}

QByteArray multipartMessage(const QString &subject, const QByteArray &subtype, const QList<QByteArray> &parts)
{
    const QByteArray boundary = "=_part_boundary_" + subtype;
    QByteArray message = headers(subject, "multipart/" + subtype + "; boundary=\"" + boundary + '"') + "\r\n";
    for (const QByteArray &part : parts)
        message += "--" + boundary + "\r\n" + part + "\r\n";
    return message + "--" + boundary + "--\r\n";
}

QByteArray plainMessage(const QString &subject, const QString &text)
{
    return headers(subject, "text/plain; charset=utf-8") + "Content-Transfer-Encoding: 8bit\r\n\r\n"
        + text.toUtf8() + "\r\n";
}

QByteArray alternativeMessage(const QString &subject, const QString &plain, const QString &html)
{
    return multipartMessage(subject, "alternative", {textPart("plain", plain), textPart("html", html)});
}

PicturesMessage picturesMessage(const QString &subject, const QList<qint64> &octets, const QString &html)
{
    QString body = html.isEmpty() ? QStringLiteral("<html><body><p>Pictures below.</p>") : html;
    for (qsizetype i = 0; i < octets.size(); ++i)
        body += QStringLiteral("<img src=\"cid:p%1@x\">").arg(i);
    body += QStringLiteral("</body></html>");
    PicturesMessage out;
    QList<QByteArray> parts{textPart("html", body)};
    for (qsizetype i = 0; i < octets.size(); ++i) {
        // The index serves as the seed, so pictures of equal size still hold different bytes.
        const Base64Body picture = base64BodyOf(octets[i], int(i));
        const QByteArray name = "p" + QByteArray::number(i);
        parts << "Content-Type: image/png; name=\"" + name + ".png\"\r\nContent-Transfer-Encoding: base64\r\n"
                     "Content-ID: <" + name + "@x>\r\nContent-Disposition: inline\r\n\r\n" + picture.text;
        out.pictures << picture.decoded;
    }
    out.message = multipartMessage(subject, "related", parts);
    return out;
}

QByteArray attachmentsMessage(const QString &subject, int count)
{
    QList<QByteArray> parts{"Content-Type: text/plain; charset=utf-8\r\n\r\nThe files are attached."};
    for (int i = 0; i < count; ++i) {
        const QByteArray name = "f" + QByteArray::number(i) + ".pdf";
        parts << "Content-Type: application/pdf; name=\"" + name + "\"\r\nContent-Transfer-Encoding: base64\r\n"
                     "Content-Disposition: attachment; filename=\"" + name + "\"\r\n\r\nJVBERi0xLjcK";
    }
    return multipartMessage(subject, "mixed", parts);
}

QByteArray messageOfSize(const QString &subject, qint64 bytes)
{
    QByteArray message = headers(subject, "text/plain; charset=us-ascii") + "\r\n";
    const QByteArray line = QByteArray(76, 'a') + "\r\n";
    // Whole 78-byte lines are added while they fit; the remainder is a shorter run of 'a' with no
    // final CRLF.
    while (bytes - message.size() >= line.size())
        message += line;
    // Fails only when the head by itself is already longer than `bytes`.
    if (bytes < message.size())
        throw std::invalid_argument("too small for a message");
    return message + QByteArray(bytes - message.size(), 'a');
}

QByteArray urlSafeBase64Message(const QString &subject, const QString &text)
{
    QByteArray encoded = text.toUtf8().toBase64(QByteArray::Base64UrlEncoding);
    return headers(subject, "text/plain; charset=utf-8") + "Content-Transfer-Encoding: base64\r\n\r\n"
        + wrapped(encoded, 76) + "\r\n";
}

QByteArray newsletterMessage(const QString &subject, qint64 htmlBytes)
{
    QString html = QStringLiteral("<html><head><style>td{font-family:sans-serif;padding:4px}.price{color:#c00}"
                                  "</style></head><body><table width=\"600\">");
    QString plain;
    // Rows are added until the HTML reaches htmlBytes characters, so it can overshoot by up to one
    // row; the text is ASCII, so characters equal bytes.
    for (int row = 0; html.size() < htmlBytes; ++row) {
        html += QStringLiteral("<tr><td><a href=\"https://shop.example.org/item/%1?utm_source=news\">"
                               "<b>Offer %1</b></a><p>A fine thing at a fine price, row %1 of the weekly "
                               "letter.</p></td><td class=\"price\">%2.99</td></tr>")
                    .arg(row)
                    .arg(row % 90 + 9);
        plain += QStringLiteral("Offer %1: a fine thing, https://shop.example.org/item/%1\n").arg(row);
    }
    html += QStringLiteral("</table></body></html>");
    return multipartMessage(subject, "alternative", {textPart("plain", plain), textPart("html", html)});
}

} // namespace veltrano::test
