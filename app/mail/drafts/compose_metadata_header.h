#pragma once
// The value of the X-Veltrano-Compose header: a JSON text carried as RFC
// 2047 "B" encoded words of UTF-8, one word per header line. A word holds at
// most 30 bytes (40 base64 characters, so a line stays short) and never
// splits a code point; the words are joined by CR LF and one space, the
// folding white space that decoding drops between adjacent words (RFC 2047
// section 6.2).

#include <QByteArray>
#include <QString>

#include <optional>

namespace veltrano::composeheader {

inline constexpr qsizetype maxWordBytes = 30;

QString encode(const QString &json);

// The decoded bytes of a header value (unfolded, blanks around it removed)
// that is only "=?UTF-8?B?...?=" words (charset and encoding in any letter
// case) separated by folding white space (SP, HTAB, CR, LF); nothing for anything else, or when the
// value is longer than `maxValueLength` characters.
std::optional<QByteArray> decode(const QString &value, qsizetype maxValueLength);

} // namespace veltrano::composeheader
