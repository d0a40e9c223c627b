/*
 * Builds and reads the two mail forms of a settings record. The IMAP form is read leniently,
 * answering nothing on any parse failure. The Graph form carries a SHA-256 of the UTF-8 record and
 * is read strictly, throwing GraphMailException codes. Both hold the record as base64Lines output
 * and name its group in the experiment header, and all parsing goes through mime::MimeMessage.
 */
#include "mail/settings/settings_record_message.h"

#include "core/crypto.h"
#include "core/encoding.h"
#include "core/errors.h"
#include "domain/marker.h"
#include "mail/graph/graph_mail_exception.h"
#include "mail/mime/mime_message.h"

namespace veltrano::settings {

namespace {

constexpr qsizetype kBase64LineChars = 76;
constexpr qsizetype kMaxGraphBase64Chars = 16384;

// A header value without its folding (RFC 5322 section 2.2.3) and without
// the white space around it.
QString unfolded(QString raw)
{
    // Dropping each CR and LF joins folded lines; the white space that began a continuation line
    // stays inside the value.
    raw.remove(QLatin1Char('\r'));
    raw.replace(QLatin1Char('\n'), QString());
    return raw.trimmed();
}

// A parser FormatError becomes nothing, so each caller chooses between answering nothing and
// refusing.
std::optional<mime::MimeMessage> parsed(const QByteArray &raw)
{
    try {
        return mime::MimeMessage::parse(raw);
    } catch (const FormatError &) {
        return std::nullopt;
    }
}

// The text/plain part, else the only part of a single-part message, decoded
// by its transfer encoding and charset; nothing when there is none or it
// does not decode.
std::optional<QString> plainText(const mime::MimeMessage &message)
{
    try {
        // A text/plain part that fails to decode ends the search; only a message without such a
        // part falls back to the single-part case below.
        if (std::optional<QString> text = message.decodeTextPart(u"plain"))
            return text;
    } catch (const FormatError &) {
        return std::nullopt;
    }
    if (message.parts().size() != 1 || message.parts().first().multipart || message.parts().first().encapsulated)
        return std::nullopt;
    const mime::MimePart &part = message.parts().first();
    const std::optional<QByteArray> bytes = message.decodedContent(part);
    if (!bytes)
        return std::nullopt;
    return mime::decodeCharset(*bytes, part.charset.value_or(QStringLiteral("utf-8")));
}

[[noreturn]] void refuse(const char *code) { throw graph::GraphMailException(QString::fromLatin1(code)); }

} // namespace

bool isSettingsGroup(const QString &group) { return isMarker(group); }

QByteArray base64Lines(const QByteArray &bytes)
{
    const QByteArray encoded = bytes.toBase64();
    QByteArray lines;
    // Room for the base64 text plus CR LF per line; e.g. 100 base64 characters give lines of 76
    // and 24 characters, 104 bytes in all. Empty input gives no lines.
    lines.reserve(encoded.size() + encoded.size() / kBase64LineChars * 2 + 2);
    for (qsizetype at = 0; at < encoded.size(); at += kBase64LineChars)
        lines += encoded.mid(at, kBase64LineChars) + "\r\n";
    return lines;
}

QByteArray imapSettingsRecordMessage(const QString &group, const QString &text)
{
    return QByteArray("From: Veltrano Test <") + kSettingsTestSender + ">\r\n"
        + "Subject: Veltrano encrypted experiment\r\n"
        + kExperimentHeader + ": " + group.toLatin1() + "\r\n"
        + "MIME-Version: 1.0\r\n"
          "Content-Type: text/plain; charset=utf-8\r\n"
          "Content-Transfer-Encoding: base64\r\n"
          "\r\n"
        + base64Lines(text.toUtf8());
}

std::optional<QString> imapSettingsRecordGroup(const QByteArray &raw)
{
    const std::optional<mime::MimeMessage> message = parsed(raw);
    if (!message)
        return std::nullopt;
    try {
        const std::optional<QString> value = message->rawHeader(kExperimentHeader);
        return value ? std::optional(unfolded(*value)) : std::nullopt;
    } catch (const FormatError &) {
        return std::nullopt;
    }
}

std::optional<QString> imapSettingsRecordText(const QByteArray &raw)
{
    const std::optional<mime::MimeMessage> message = parsed(raw);
    if (!message)
        return std::nullopt;
    const std::optional<QString> text = plainText(*message);
    if (!text || text->size() > kMaxRecordChars)
        return std::nullopt;
    return text->trimmed();
}

QString graphSettingsRecordMessage(const QString &email, const QString &group, const QString &record)
{
    const QByteArray utf8 = record.toUtf8();
    // The body is ASCII base64, so the us-ascii charset holds without a transfer encoding, and the
    // digest covers the same UTF-8 bytes the reader decodes.
    return QStringLiteral("From: ") + email + QStringLiteral("\r\nTo: ") + email
        + QStringLiteral("\r\nSubject: ") + QLatin1String(kGraphRecordSubject)
        + QStringLiteral("\r\n") + QLatin1String(kExperimentHeader) + QStringLiteral(": ") + group
        + QStringLiteral("\r\nX-Veltrano-Settings-SHA256: ") + encoding::hexEncode(crypto::sha256(utf8))
        + QStringLiteral("\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n")
        + QString::fromLatin1(base64Lines(utf8));
}

std::optional<QString> decodeGraphSettingsRecord(const QByteArray &bytes, const QString &group)
{
    // Bytes that are not UTF-8 are refused before parsing, whatever group they name.
    if (!encoding::decodeUtf8(bytes))
        refuse("invalid_settings_record");
    const std::optional<mime::MimeMessage> message = parsed(bytes);
    if (!message)
        refuse("invalid_settings_record");
    QList<mime::MimeHeader> headers;
    try {
        headers = message->headers();
    } catch (const FormatError &) {
        refuse("invalid_settings_record");
    }
    // Names are compared trimmed and case-insensitively, and every match is kept so that repeats
    // can be counted.
    const auto valuesOf = [&](QLatin1StringView name) {
        QStringList values;
        for (const mime::MimeHeader &header : headers)
            if (header.name.trimmed().compare(name, Qt::CaseInsensitive) == 0)
                values.append(unfolded(header.rawValue));
        return values;
    };

    const QStringList markers = valuesOf(QLatin1StringView(kExperimentHeader));
    // A message with no experiment header, or of another group, is simply not a record here; a
    // repeated or malformed marker is refused even before its group is compared.
    if (markers.isEmpty())
        return std::nullopt;
    if (markers.size() > 1 || !isSettingsGroup(markers.first()))
        refuse("invalid_settings_marker");
    if (markers.first() != group)
        return std::nullopt;

    const QStringList subjects = valuesOf(QLatin1StringView("Subject"));
    const QStringList digests = valuesOf(QLatin1StringView("X-Veltrano-Settings-SHA256"));
    // Exactly one Subject equal to the record subject and exactly one lower-case hex digest of
    // sha256HexLength digits are required.
    if (subjects != QStringList{QString::fromLatin1(kGraphRecordSubject)} || digests.size() != 1
        || !isLowerHex(digests.first(), sha256HexLength))
        refuse("invalid_settings_record");
    std::optional<QString> body;
    try {
        body = message->decodeTextPart(u"plain");
    } catch (const FormatError &) {
        refuse("invalid_settings_record");
    }
    if (!body)
        refuse("invalid_settings_record");
    // All white space, the CR LF of base64Lines included, is dropped; more than
    // kMaxGraphBase64Chars characters is refused before any decoding.
    QString compact;
    for (const QChar c : *body)
        if (!c.isSpace())
            compact.append(c);
    QByteArray decoded;
    try {
        if (compact.size() > kMaxGraphBase64Chars)
            refuse("invalid_settings_record");
        decoded = encoding::base64Decode(QStringView(compact));
    } catch (const FormatError &) {
        refuse("invalid_settings_record");
    }
    // A base64 text of 16,384 characters decodes to at most 12,288 bytes, so this byte limit is
    // the tighter one.
    if (decoded.size() > kMaxRecordChars)
        refuse("invalid_settings_record");
    if (encoding::hexEncode(crypto::sha256(decoded)) != digests.first())
        refuse("settings_record_changed");
    std::optional<QString> record = encoding::decodeUtf8(decoded);
    if (!record)
        refuse("invalid_settings_record");
    return record;
}

} // namespace veltrano::settings
