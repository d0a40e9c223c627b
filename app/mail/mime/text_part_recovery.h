#pragma once
// Lenient second reading of a text part that the text extraction refused
// (MimeMessage::decodeTextPart): real mail carries base64 whose last
// character has stray bits set, and charsets that do not match the bytes.
// Nothing here gives up the whole message: a part that cannot be read sends
// the search to the next one.

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>

namespace veltrano::mime {

class MimeMessage;

// The decoded text of the first text/<subtype> part in walk order that is
// not an attachment, has content and reads as non-blank text; nothing when
// no such part can be read. Never fails.
std::optional<QString> recoverMalformedTextPart(const MimeMessage &message, QStringView subtype);

// Standard base64 (RFC 4648 section 4) that also accepts white space
// anywhere, the URL-safe characters "-" and "_", percent-escaped alphabet
// characters, missing padding and non-zero unused bits in the character
// before the padding (RFC 4648 section 3.5 says a decoder MAY reject them;
// some senders set them). Any other malformation is a FormatError
// "Invalid base64 text.".
QByteArray decodeBase64WithNoncanonicalPadBits(QStringView text);

// Bytes in the charset of a recovered part: ISO-8859-1 and US-ASCII by
// their registered aliases, UTF-8 for every other name or none; bytes that
// are not valid there are read as UTF-8 with U+FFFD for bad sequences.
QString decodeRecoveredCharset(const QByteArray &bytes, const std::optional<QString> &charset);

} // namespace veltrano::mime
