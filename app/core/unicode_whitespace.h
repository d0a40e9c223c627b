#pragma once
// The white space sets that the content rules name, written out as explicit
// character classes: PCRE's \s (and QString::trimmed) cover other sets.

#include "core/white_space.h"

#include <QString>
#include <QStringView>

namespace veltrano {

// ECMAScript WhiteSpace and LineTerminator (ECMA-262 "\s"): TAB, LF, VT, FF,
// CR, SPACE, NBSP, U+1680, U+2000-U+200A, LS, PS, U+202F, U+205F, U+3000, BOM.
inline constexpr char16_t kEcmaWhitespaceClass[] =
    u"[\\x{09}-\\x{0D}\\x{20}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}]";

inline bool isEcmaWhitespace(char16_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A)
        || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// The set that trimming removes: the ECMAScript set plus NEL (U+0085).
inline bool isTrimWhitespace(char16_t c)
{
    return isTrimmedWhiteSpace(c);
}

inline QStringView trimmedView(QStringView text)
{
    return trimWhiteSpace(text);
}

inline QString trimmedText(QStringView text)
{
    return trimmedView(text).toString();
}

inline bool isBlankText(QStringView text)
{
    return trimmedView(text).isEmpty();
}

} // namespace veltrano
