/*
 * Wraps a GMime-parsed message in Qt types. parse enforces size and part limits, throwing
 * FormatError, and the constructor copies each GMime part's description into a MimePart whose
 * index points back into GMime's part list. Header, address and content accessors convert on
 * demand and throw FormatError when a header is over maxHeaderValueBytes. Header text is read
 * leniently through header_text, while decodeCharset and decodeTextBytes read body bytes strictly:
 * any byte the charset cannot decode fails the whole text.
 */
#include "mail/mime/mime_message.h"

#include "core/encoding.h"
#include "core/errors.h"
#include "mail/mime/gmime_message.h"
#include "mail/mime/header_text.h"
#include "mail/mime/mime_parameters.h"

#include <QStringDecoder>

#include <string>

namespace veltrano::mime {
namespace {

// Charset names are tokens (RFC 2978): short and printable ASCII.
constexpr qsizetype kMaxCharsetName = 64;

// GMime hands strings over as UTF-8; QString::fromUtf8 turns invalid sequences into replacement
// characters rather than failing.
QString fromUtf8(const std::string &text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

std::optional<QString> fromUtf8(const std::optional<std::string> &text)
{
    if (!text)
        return std::nullopt;
    return fromUtf8(*text);
}

QByteArray bytesOf(const std::string &text)
{
    return QByteArray(text.data(), qsizetype(text.size()));
}

const char *headerName(MimeAddressField field)
{
    switch (field) {
    case MimeAddressField::From:
        return "From";
    case MimeAddressField::To:
        return "To";
    case MimeAddressField::Cc:
        return "Cc";
    case MimeAddressField::ReplyTo:
        return "Reply-To";
    }
    // Reached only for a value outside the enumeration, which is then read as From.
    return "From";
}

bool isAsciiText(const QByteArray &bytes)
{
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) > 0x7f)
            return false;
    }
    return true;
}

// A part's file name: the Content-Disposition filename, else the
// Content-Type name (RFC 2183 section 2.3, RFC 2045 section 5.1).
std::optional<QString> fileNameOf(const gmime::Part &part)
{
    // The raw parameter header is first read as UTF-8 or Windows-1252 by headerBytesText, so a
    // name sent as raw 8-bit bytes still parses.
    const auto parameter = [](const std::optional<std::string> &header, QStringView name) -> std::optional<QString> {
        if (!header)
            return std::nullopt;
        return parameterText(headerParameters(headerBytesText(QByteArrayView(header->data(), qsizetype(header->size())))),
                             name);
    };
    // The Content-Disposition filename wins; the Content-Type name is consulted only when there is
    // no filename.
    if (std::optional<QString> name = parameter(part.dispositionHeader, u"filename"))
        return name;
    return parameter(part.contentType, u"name");
}

// GMime's address parser decodes a display name's encoded words itself,
// and reads a run of base64 words as one stream that ends at the first
// padding. Each run of adjacent words in a phrase or comment is therefore
// handed to it as one UTF-8 word of decodeHeaderText's reading, so the
// names it gives are that reading. Words inside an angle address or next to
// an "@" belong to an address and stay as written.
QString withWholeEncodedWords(QStringView raw)
{
    QString out;
    out.reserve(raw.size());
    // Both flags carry over from one literal span to the next, so an encoded word between a quote
    // or "<" and its closing mark is judged by where it stands.
    bool quoted = false;
    bool inAngle = false;
    for (const HeaderTextSpan &span : headerTextSpans(raw)) {
        if (!span.encoded) {
            for (qsizetype i = 0; i < span.text.size(); ++i) {
                const QChar c = span.text[i];
                // Inside a quoted string a backslash escapes the next character, which is skipped
                // so that an escaped quote does not end the string.
                if (quoted && c == u'\\')
                    ++i;
                else if (c == u'"')
                    quoted = !quoted;
                else if (!quoted && c == u'<')
                    inAngle = true;
                else if (!quoted && c == u'>')
                    inAngle = false;
            }
            out += span.text;
            continue;
        }
        // Besides words inside angle brackets, a run touching an "@" on either side counts as part
        // of an address. It is copied exactly as written so that the address GMime parses is not
        // altered.
        const bool inAddress = inAngle || (span.begin > 0 && raw[span.begin - 1] == u'@')
                               || (span.end < raw.size() && raw[span.end] == u'@');
        if (inAddress) {
            out += raw.mid(span.begin, span.end - span.begin);
            continue;
        }
        // The run's decoded text is put on one line and re-encoded as a single UTF-8 base64 word.
        // Two words such as "=?ISO-8859-1?Q?Caf?= =?ISO-8859-1?Q?=E9?=" thus reach GMime as one
        // word for "Café", in decodeHeaderText's reading.
        out += QStringLiteral("=?UTF-8?B?") + QString::fromLatin1(oneLineHeaderText(span.text).toUtf8().toBase64())
               + QStringLiteral("?=");
    }
    return out;
}

} // namespace

std::optional<QString> decodeCharset(const QByteArray &bytes, const QString &charset)
{
    // The name is trimmed and lowercased. An empty name, one over 64 characters, or one holding a
    // space, a control or a non-ASCII character is refused before any decoder is looked up.
    const QString name = charset.trimmed().toLower();
    if (name.isEmpty() || name.size() > kMaxCharsetName)
        return std::nullopt;
    for (QChar c : name) {
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f)
            return std::nullopt;
    }
    if (name == u"utf-8" || name == u"utf8" || name == u"csutf8")
        return encoding::decodeUtf8(bytes);
    // US-ASCII is strict: a single byte above 0x7f fails the whole text instead of being replaced.
    if (name == u"us-ascii" || name == u"ascii") {
        if (!isAsciiText(bytes))
            return std::nullopt;
        return QString::fromLatin1(bytes);
    }
    // The decoder is stateless and its error flag is checked after one pass, so any undecodable
    // byte makes the result nullopt. An unknown charset name fails the same way, through isValid.
    QStringDecoder decoder(name.toLatin1().constData(), QStringDecoder::Flag::Stateless);
    if (!decoder.isValid())
        return std::nullopt;
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

MimeMessage::MimeMessage(QByteArray raw, std::unique_ptr<gmime::Message> parsed)
    : _raw(std::move(raw)), _parsed(std::move(parsed))
{
    const std::vector<gmime::Part> &parts = _parsed->parts();
    _parts.reserve(qsizetype(parts.size()));
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const gmime::Part &from = parts[i];
        MimePart part;
        // The index is the part's position in GMime's list. rawContent and decodedContent use it
        // to reach the same part again.
        part.index = qsizetype(i);
        part.type = fromUtf8(from.type);
        part.subtype = fromUtf8(from.subtype);
        part.charset = fromUtf8(from.charset);
        part.fileName = fileNameOf(from);
        part.disposition = fromUtf8(from.disposition);
        part.contentId = fromUtf8(from.contentId);
        part.transferEncoding = fromUtf8(from.transferEncoding);
        part.multipart = from.multipart;
        part.encapsulated = from.encapsulated;
        part.hasContent = from.hasContent;
        _parts.append(std::move(part));
    }
}

MimeMessage::MimeMessage(MimeMessage &&) noexcept = default;
MimeMessage &MimeMessage::operator=(MimeMessage &&) noexcept = default;
MimeMessage::~MimeMessage() = default;

MimeMessage MimeMessage::parse(const QByteArray &raw)
{
    // The size is checked before GMime sees the bytes, and parsing stops at maxParts parts. Both
    // failures give the same error text.
    if (raw.size() > maxMessageBytes)
        throw FormatError(QStringLiteral("This message could not be read."));
    std::unique_ptr<gmime::Message> parsed =
        gmime::Message::parse(std::string_view(raw.constData(), std::size_t(raw.size())), std::size_t(maxParts));
    if (!parsed)
        throw FormatError(QStringLiteral("This message could not be read."));
    return MimeMessage(raw, std::move(parsed));
}

void MimeMessage::checkHeaderLength(const char *name) const
{
    // The raw GMime value is measured before any conversion, so an over-long header fails before
    // it is decoded.
    const std::optional<std::string> value = _parsed->rawHeader(name);
    if (value && qsizetype(value->size()) > maxHeaderValueBytes)
        throw FormatError(QStringLiteral("This message header is too long."));
}

std::optional<QString> MimeMessage::rawHeader(const char *name) const
{
    checkHeaderLength(name);
    return fromUtf8(_parsed->rawHeader(name));
}

QList<MimeHeader> MimeMessage::headers() const
{
    bool truncated = false;
    const std::vector<gmime::HeaderField> fields = _parsed->headers(std::size_t(maxHeaders), truncated);
    // Reaching maxHeaders fails the whole call instead of returning a partial list.
    if (truncated)
        throw FormatError(QStringLiteral("This message has too many headers."));
    QList<MimeHeader> out;
    out.reserve(qsizetype(fields.size()));
    for (const gmime::HeaderField &field : fields)
        out.append(MimeHeader{fromUtf8(field.name), fromUtf8(field.rawValue)});
    return out;
}

std::optional<QString> MimeMessage::subject() const
{
    checkHeaderLength("Subject");
    const std::optional<std::string> raw = _parsed->rawHeader("Subject");
    if (!raw)
        return std::nullopt;
    // The bytes are read as UTF-8 or Windows-1252, then encoded words are decoded and the text is
    // put on one line and trimmed.
    return decodeHeaderText(headerBytesText(QByteArrayView(raw->data(), qsizetype(raw->size()))));
}

std::optional<QDateTime> MimeMessage::date() const
{
    checkHeaderLength("Date");
    const std::optional<std::int64_t> seconds = _parsed->date();
    if (!seconds)
        return std::nullopt;
    return QDateTime::fromSecsSinceEpoch(*seconds, Qt::UTC);
}

QList<MimeAddress> MimeMessage::addresses(MimeAddressField field) const
{
    // Every header of the field counts, as GMime's own message reading
    // joins them.
    QList<MimeAddress> out;
    // Every header of that name is read and length-checked on its own. The first header over the
    // limit fails the whole call.
    for (const std::string &raw : _parsed->rawHeaders(headerName(field))) {
        if (qsizetype(raw.size()) > maxHeaderValueBytes)
            throw FormatError(QStringLiteral("This message header is too long."));
        const QByteArray value =
            withWholeEncodedWords(headerBytesText(QByteArrayView(raw.data(), qsizetype(raw.size())))).toUtf8();
        // The room left in total is passed to the parser. If four addresses short of maxAddresses,
        // the next header may add at most four.
        const std::size_t room = std::size_t(maxAddresses - out.size());
        for (const gmime::Address &address :
             gmime::parseAddressList(std::string_view(value.constData(), std::size_t(value.size())), room))
            out.append(MimeAddress{oneLineHeaderText(fromUtf8(address.name)).trimmed(), fromUtf8(address.email)});
        if (out.size() >= maxAddresses)
            break;
    }
    return out;
}

QByteArray MimeMessage::rawContent(const MimePart &part) const
{
    return bytesOf(_parsed->rawContent(std::size_t(part.index)));
}

std::optional<QByteArray> MimeMessage::decodedContent(const MimePart &part) const
{
    const std::optional<std::string> bytes = _parsed->decodedContent(std::size_t(part.index));
    if (!bytes)
        return std::nullopt;
    return bytesOf(*bytes);
}

std::optional<QString> MimeMessage::decodeTextPart(QStringView subtype) const
{
    for (const MimePart &part : _parts) {
        // The first text part of that subtype that is not an attachment decides the result. If its
        // decoding throws, later matching parts are not tried.
        if (part.type != u"text" || part.subtype != subtype || part.isAttachmentDisposition())
            continue;
        return decodeTextBytes(decodedContent(part), part.charset);
    }
    return std::nullopt;
}

QString decodeTextBytes(const std::optional<QByteArray> &bytes, const std::optional<QString> &charset)
{
    if (!bytes)
        throw FormatError(QStringLiteral("This message text could not be decoded."));
    // A missing or blank charset is read as UTF-8, so a part with a charset of "  " decodes as
    // UTF-8 instead of failing.
    const QString name = charset && !charset->trimmed().isEmpty() ? *charset : QStringLiteral("utf-8");
    std::optional<QString> text = decodeCharset(*bytes, name);
    if (!text)
        throw FormatError(QStringLiteral("This message text could not be decoded."));
    return std::move(*text);
}

} // namespace veltrano::mime
