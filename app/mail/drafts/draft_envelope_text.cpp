/*
 * Small text helpers that the draft envelopes share. They build header lines and wrapped base64,
 * read a header that must appear exactly once, rejoin a base64 plain-text body, and take SHA-256
 * digests as hex.
 */
#include "mail/drafts/draft_envelope_text.h"

#include "core/crypto.h"
#include "core/encoding.h"
#include "core/errors.h"
#include "core/white_space.h"
#include "mail/drafts/provider_draft_message.h"
#include "mail/mime/mime_message.h"

namespace veltrano::envelopetext {

QString headerLine(QLatin1StringView name, const QString &value)
{
    return QString(name) + QLatin1StringView(": ") + value + QLatin1StringView("\r\n");
}

QString base64Lines(QByteArrayView bytes)
{
    constexpr qsizetype lineLength = 76;
    const QString base64 = encoding::base64Encode(bytes);
    QString out;
    // Two extra characters are reserved per line for CR LF, with one line added for a partial last
    // line: 152 characters reserve 158. Empty input gives an empty string.
    out.reserve(base64.size() + (base64.size() / lineLength + 1) * 2);
    for (qsizetype at = 0; at < base64.size(); at += lineLength)
    {
        out += QStringView(base64).sliced(at, std::min(lineLength, base64.size() - at));
        out += QLatin1StringView("\r\n");
    }
    return out;
}

std::optional<QString> single(const ProviderDraftMessage &message, QLatin1StringView name)
{
    const QStringList values = message.values(name);
    // Zero values means the header is absent, and more than one means it is repeated; both give
    // nothing.
    if (values.size() != 1)
        return std::nullopt;
    return values.first();
}

std::optional<QString> compactTextBody(const mime::MimeMessage &message)
{
    std::optional<QString> text;
    try {
        // A part that fails to decode gives nothing rather than an error.
        text = message.decodeTextPart(u"plain");
    } catch (const FormatError &) {
        return std::nullopt;
    }
    if (!text)
        return std::nullopt;
    QString compact;
    compact.reserve(text->size());
    for (QChar c : std::as_const(*text)) {
        // Dropping every white space character joins the 76-character base64 lines back into one
        // run.
        if (!isTrimmedWhiteSpace(c.unicode()))
            compact.append(c);
    }
    return compact;
}

QString sha256Hex(QByteArrayView bytes) { return encoding::hexEncode(crypto::sha256(bytes)); }

} // namespace veltrano::envelopetext
