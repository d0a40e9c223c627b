#pragma once
// The white space that trimming removes in every validation rule of ours:
// U+0009-U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000 and U+FEFF. An explicit set, so the rules
// do not move with a library's idea of "space".

#include <QChar>
#include <QString>
#include <QStringView>

namespace veltrano {

constexpr bool isTrimmedWhiteSpace(char16_t c) noexcept
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000 || c == 0xFEFF;
}

// `text` without leading and trailing white space of the set above.
inline QStringView trimWhiteSpace(QStringView text) noexcept
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmedWhiteSpace(text[begin].unicode()))
        ++begin;
    while (end > begin && isTrimmedWhiteSpace(text[end - 1].unicode()))
        --end;
    return text.sliced(begin, end - begin);
}

// U+0000-U+001F and U+007F, the control characters that identifiers,
// names and header values of ours refuse.
constexpr bool isAsciiControl(char16_t c) noexcept { return c <= 0x1F || c == 0x7F; }

// The body of a regular-expression character class (use inside [...]) that
// matches what ECMAScript's `\s` matches: the set above without U+0085. For
// patterns that rules quote with `\s`; PCRE's own `\s` is another set.
inline constexpr char kEcmaSpaceClass[] =
    "\\x{09}-\\x{0D}\\x{20}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}";

} // namespace veltrano
