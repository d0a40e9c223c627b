#include "mail/mime/mime_codecs.h"

#include "core/encoding.h"
#include "core/unicode_whitespace.h"
#include "mail/mime/gmime_codecs.h"
#include "mail/mime/mime_message.h"

namespace veltrano::mime {

std::optional<QByteArray> decodeTransferEncoding(const QByteArray &bytes, const QString &encoding)
{
    const QByteArray name = encoding.toUtf8();
    const std::optional<std::string> decoded =
        gmime::decodeTransferEncoding(std::string_view(bytes.constData(), std::size_t(bytes.size())),
                                      std::string_view(name.constData(), std::size_t(name.size())));
    if (!decoded)
        return std::nullopt;
    return QByteArray(decoded->data(), qsizetype(decoded->size()));
}

QString decodePartText(const QByteArray &content, const QString &encoding, const std::optional<QString> &charset)
{
    return decodeTextBytes(decodeTransferEncoding(content, encoding), charset);
}

std::optional<QString> decodeEncodedWords(const QString &text)
{
    if (isBlankText(text))
        return std::nullopt;
    const QByteArray utf8 = text.toUtf8();
    const std::string decoded = gmime::decodeHeaderText(std::string_view(utf8.constData(), std::size_t(utf8.size())));
    std::optional<QString> out = encoding::decodeUtf8(QByteArrayView(decoded.data(), qsizetype(decoded.size())));
    if (!out || isBlankText(*out))
        return std::nullopt;
    return out;
}

} // namespace veltrano::mime
