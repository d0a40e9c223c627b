#pragma once
// The MIME decoders for content that arrives outside a parsed message (a
// part fetched on its own), with the same
// rules as the parsed message's text extraction (mime_message.h).

#include <QByteArray>
#include <QString>

#include <optional>

namespace veltrano::mime {

// The bytes with their Content-Transfer-Encoding undone (RFC 2045 section
// 6); nothing for an encoding the MIME library does not know.
std::optional<QByteArray> decodeTransferEncoding(const QByteArray &bytes, const QString &encoding);

// The text of a part's content: its transfer encoding undone, then read in
// its charset (UTF-8 when none is named), as MimeMessage::decodeTextPart
// does; FormatError "This message text could not be decoded." when either
// step fails.
QString decodePartText(const QByteArray &content, const QString &encoding, const std::optional<QString> &charset);

} // namespace veltrano::mime
