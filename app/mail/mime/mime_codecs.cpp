/*
 * Undoes a transfer encoding through the GMime layer and then reads the bytes in their charset
 * through decodeTextBytes, so a part fetched on its own becomes text by the same steps as a part
 * in a parsed message.
 */
#include "mail/mime/mime_codecs.h"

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
    // A nullopt from an unknown encoding is passed straight on, so decodeTextBytes throws
    // FormatError rather than reading bytes that were never decoded.
    return decodeTextBytes(decodeTransferEncoding(content, encoding), charset);
}

} // namespace veltrano::mime
