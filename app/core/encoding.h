#pragma once
// Byte-to-text encodings used by stored and exchanged formats. Decoders are
// strict: one text decodes to one byte string and every byte string has
// exactly one accepted text, so an altered or padded value never passes as
// the original. Failures are FormatErrors with fixed sentences.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

namespace veltrano::encoding {

enum class Base64Padding { Required, Omitted };

// The value of a hexadecimal digit of either letter case, or -1.
int hexDigitValue(char16_t c);
// The value of a character of the standard base64 alphabet (RFC 4648
// table 1), or -1; and the character of a value from 0 to 63.
int base64DigitValue(char16_t c);
char16_t base64Digit(int value);

// Lower-case hexadecimal.
QString hexEncode(QByteArrayView bytes);
// Accepts either letter case; an odd length or any other character is a
// FormatError "Invalid hexadecimal text.".
QByteArray hexDecode(QStringView text);

// RFC 4648 section 4 (standard alphabet, "=" padding).
QString base64Encode(QByteArrayView bytes);
// base64Encode's characters as ASCII bytes written to `out`, which needs
// room for base64Length(bytes.size()); returns the number written. Pieces of
// a longer text may be encoded one after another when every piece but the
// last is a multiple of 3 bytes long.
qsizetype base64EncodeInto(QByteArrayView bytes, char *out);
constexpr qsizetype base64Length(qsizetype bytes) { return (bytes + 2) / 3 * 4; }
// RFC 4648 section 5 (URL and file name safe alphabet).
QString base64UrlEncode(QByteArrayView bytes, Base64Padding padding = Base64Padding::Required);

// Strict RFC 4648 decoding (section 3.5 canonical encoding): no white space,
// no character outside the alphabet, "=" only as the final one or two
// characters of a length that is a multiple of 4 (Required) or not at all
// (Omitted), and zero bits after the last whole byte. Anything else is a
// FormatError "Invalid base64 text.".
QByteArray base64Decode(QStringView text);
QByteArray base64Decode(QByteArrayView text);
// The same, with room for `spareCapacity` more bytes after the result.
QByteArray base64Decode(QByteArrayView text, qsizetype spareCapacity);
// Standard base64 text decoded a part at a time into `out`, which needs room
// for text.size() / 4 * 3 bytes; returns the number written. Every part but
// the last (`last` false) must be a multiple of 4 characters without "=";
// the parts joined are decoded, and refused, as base64Decode() would.
qsizetype base64DecodePartInto(QByteArrayView text, bool last, char *out);
QByteArray base64UrlDecode(QStringView text, Base64Padding padding = Base64Padding::Required);
QByteArray base64UrlDecode(QByteArrayView text, Base64Padding padding = Base64Padding::Required);

// The size of text.toUtf8(), counted without converting: a surrogate pair is
// 4 bytes, and a lone surrogate the 1 of the "?" Qt puts in its place.
qsizetype utf8Length(QStringView text);

// Strict UTF-8 (RFC 3629): no overlong forms, surrogates or values above
// U+10FFFF; a leading byte order mark is kept as U+FEFF. nullopt when the
// bytes are not UTF-8.
std::optional<QString> decodeUtf8(QByteArrayView bytes);

} // namespace veltrano::encoding
