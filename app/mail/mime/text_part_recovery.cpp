/*
 * Reads a text part a second time, leniently, after the strict extraction refused it.
 * recoverMalformedTextPart walks the message's parts in order and transfer-decodes each candidate
 * itself: base64 through decodeBase64WithNoncanonicalPadBits, quoted-printable through
 * decodedContent, anything else as the raw bytes. It then turns the bytes into text with
 * decodeRecoveredCharset. normalisedBase64 first reduces lenient base64 to the standard form, and
 * stray pad bits are cleared only when the strict decoder refuses that form.
 */
#include "mail/mime/text_part_recovery.h"

#include "core/encoding.h"
#include "core/errors.h"
#include "core/unicode_whitespace.h"
#include "mail/content/html_message_sniffing.h"
#include "mail/mime/mime_message.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>

namespace veltrano::mime {
namespace {

// The three readings a recovered part can get; every name not in the two lists below falls to
// Utf8.
enum class RecoveredCharset { Latin1, Ascii, Utf8 };

// Registered names and aliases (IANA character-sets registry), lower case.
RecoveredCharset recoveredCharset(const std::optional<QString> &charset)
{
    // Compared against a lower-cased name, so entries must stay lower case.
    static const std::array<QStringView, 9> latin1{u"iso_8859-1:1987", u"iso-ir-100", u"iso_8859-1", u"iso-8859-1",
                                                   u"latin1",          u"l1",         u"ibm819",     u"cp819",
                                                   u"csisolatin1"};
    static const std::array<QStringView, 11> ascii{u"iso-ir-6", u"ansi_x3.4-1968", u"ansi_x3.4-1986",
                                                   u"iso_646.irv:1991", u"iso646-us", u"us-ascii",
                                                   u"us", u"ibm367", u"cp367", u"csascii", u"ascii"};
    // A part that names no charset is read as UTF-8.
    if (!charset)
        return RecoveredCharset::Utf8;
    const QString name = charset->toLower();
    if (std::find(latin1.begin(), latin1.end(), name) != latin1.end())
        return RecoveredCharset::Latin1;
    if (std::find(ascii.begin(), ascii.end(), name) != ascii.end())
        return RecoveredCharset::Ascii;
    return RecoveredCharset::Utf8;
}

[[noreturn]] void invalidBase64()
{
    throw FormatError(QStringLiteral("Invalid base64 text."));
}

// Standard base64 with correct padding and a length that is a multiple of
// 4: white space removed, "-" and "_" mapped, "%XX" escapes of alphabet
// characters and "=" decoded, padding checked or added.
QString normalisedBase64(QStringView text)
{
    QString out;
    out.reserve(text.size() + 2);
    qsizetype padding = 0;
    // Each accepted character lands in `out`, and each "=" is counted instead of kept, so `out`
    // holds only alphabet characters.
    for (qsizetype i = 0; i < text.size(); ++i) {
        char16_t c = text[i].unicode();
        if (isEcmaWhitespace(c))
            continue;
        // A "%XX" escape yields one character that then goes through the same mapping and checks
        // as a literal one, so "%2B" gives "+" while "%25" ("%") fails the alphabet check.
        if (c == '%') {
            // The low digit is read only once the high one was valid, which also keeps text[i + 2]
            // in range.
            const int high = i + 2 < text.size() ? encoding::hexDigitValue(text[i + 1].unicode()) : -1;
            const int low = high >= 0 ? encoding::hexDigitValue(text[i + 2].unicode()) : -1;
            if (low < 0)
                invalidBase64();
            c = char16_t(high << 4 | low);
            i += 2;
        }
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
        // Any alphabet character after a "=" fails below because padding is then above zero.
        if (c == '=') {
            ++padding;
            continue;
        }
        if (encoding::base64DigitValue(c) < 0 || padding > 0)
            invalidBase64();
        out.append(QChar(c));
    }
    // Example: 6 characters leave rest 2, so "==" is needed; 5 characters leave rest 1, which
    // cannot end a whole byte.
    const qsizetype rest = out.size() % 4;
    if (rest == 1)
        invalidBase64();
    const qsizetype needed = rest == 0 ? 0 : 4 - rest;
    // No padding at all is taken as missing and added; given padding must match exactly, so 6
    // characters with one "=" fail.
    if (padding != 0 && padding != needed)
        invalidBase64();
    out.append(QString(needed, u'='));
    return out;
}

} // namespace

QByteArray decodeBase64WithNoncanonicalPadBits(QStringView text)
{
    QString normalised = normalisedBase64(text);
    try {
        return encoding::base64Decode(QStringView(normalised));
    } catch (const FormatError &) {
        // Without padding the last character has no unused bits, so clearing cannot help and the
        // failure stands.
        const qsizetype padding = normalised.endsWith(u"==") ? 2 : normalised.endsWith(u'=') ? 1 : 0;
        if (padding == 0)
            throw;
        // The character before the padding carries 4 (two "=") or 2 (one
        // "=") bits that belong to no byte; clear them.
        const qsizetype last = normalised.size() - padding - 1;
        const int value = encoding::base64DigitValue(normalised[last].unicode());
        // The mask keeps the bits that carry data. Example: "QR==" has R = 17 (0x11), cleared to
        // 0x10 ("Q"), and "QQ==" decodes to "A".
        const int cleared = value & (padding == 2 ? 0x30 : 0x3C);
        // Bits already clear means the strict decoder refused for another reason, so that failure
        // stands.
        if (value < 0 || cleared == value)
            throw;
        normalised[last] = QChar(encoding::base64Digit(cleared));
        return encoding::base64Decode(QStringView(normalised));
    }
}

QString decodeRecoveredCharset(const QByteArray &bytes, const std::optional<QString> &charset)
{
    switch (recoveredCharset(charset)) {
    case RecoveredCharset::Latin1:
        // Latin-1 maps each byte to the code point of the same value, so it cannot fail.
        return QString::fromLatin1(bytes);
    case RecoveredCharset::Ascii:
        // ASCII is accepted only when every byte is below 0x80; Latin-1 then gives the same text.
        if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
            return QString::fromLatin1(bytes);
        break;
    case RecoveredCharset::Utf8:
        if (std::optional<QString> text = encoding::decodeUtf8(bytes))
            return *text;
        break;
    }
    // Reached by ASCII with high bytes or by invalid UTF-8.
    return QString::fromUtf8(bytes);
}

std::optional<QString> recoverMalformedTextPart(const MimeMessage &message, QStringView subtype)
{
    const bool wantsHtml = subtype == u"html";
    for (const MimePart &part : message.parts()) {
        // Same part filter as the strict extraction, plus hasContent.
        if (part.type != u"text" || part.subtype != subtype || part.isAttachmentDisposition() || !part.hasContent)
            continue;
        try {
            const QByteArray raw = message.rawContent(part);
            // One character per byte lets base64 decoding and HTML sniffing see every raw byte.
            const QString rawText = QString::fromLatin1(raw); // one character per byte
            // No transfer encoding gives an empty string and so the raw-bytes branch.
            const QString encoding = part.transferEncoding.value_or(QString()).trimmed().toLower();
            QByteArray bytes;
            try {
                if (encoding == u"base64") {
                    bytes = decodeBase64WithNoncanonicalPadBits(rawText);
                } else if (encoding == u"quoted-printable") {
                    const std::optional<QByteArray> decoded = message.decodedContent(part);
                    // A refused quoted-printable body takes the same fallback as bad base64.
                    if (!decoded)
                        throw FormatError(QStringLiteral("Invalid quoted-printable text."));
                    bytes = *decoded;
                } else {
                    bytes = raw;
                }
            } catch (const FormatError &) {
                // For HTML, raw text that already looks like an HTML message is returned as it is
                // when its transfer decoding fails.
                if (wantsHtml && content::looksLikeHtmlMessage(rawText))
                    return rawText;
                continue;
            }
            const std::optional<QString> charset =
                part.charset ? std::optional<QString>(part.charset->toLower()) : std::nullopt;
            QString text = decodeRecoveredCharset(bytes, charset);
            // A blank part does not end the search, so a later readable part can still be found.
            if (isBlankText(text))
                continue;
            return text;
        } catch (...) {
            // Anything else about this part sends the search to the next one.
            continue;
        }
    }
    return std::nullopt;
}

} // namespace veltrano::mime
