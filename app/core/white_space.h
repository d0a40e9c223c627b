#pragma once
// The white space that texts are trimmed of, and the ECMAScript `\s` class
// for patterns. Qt's QString::trimmed() and PCRE's `\s` use other sets, so
// stored formats and validation rules use these explicit ones instead.

#include <QString>

namespace veltrano::text {

// U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000 and U+FEFF. All lie in the BMP.
bool isTrimSpace(char16_t c) noexcept;

// The text without leading and trailing trim-set white space.
QString trimmed(const QString &text);

// True when the text holds nothing but trim-set white space.
bool isBlank(const QString &text);

// Body of a regular-expression character class (use inside [...]) matching
// what ECMAScript's `\s` matches: the trim set without U+0085.
inline constexpr char kEcmaSpaceClass[] =
    "\\x{09}-\\x{0D}\\x{20}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}";

} // namespace veltrano::text
