#pragma once
// Character checks that validation rules share.

#include <QString>

#include <algorithm>

namespace veltrano::text {

// U+0000..U+001F and U+007F: refused in identifiers and header values.
inline bool isControlCharacter(QChar c) noexcept
{
    return c.unicode() <= 0x1F || c.unicode() == 0x7F;
}

inline bool hasControlCharacter(const QString &text)
{
    return std::any_of(text.begin(), text.end(), isControlCharacter);
}

// A carriage return or line feed would end a header line (RFC 5322 2.2).
inline bool hasLineBreak(const QString &text)
{
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'));
}

} // namespace veltrano::text
