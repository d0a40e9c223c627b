#pragma once
// Strict conversions between UTF-16 (the Windows wide form) and UTF-8.
// No Qt, no Win32: char16_t is the wide unit on every platform here.

#include <cstddef>
#include <string>
#include <string_view>

namespace veltrano::runner {

// The longest wide text that is converted; a Windows command line cannot be
// longer, and a longer text is cut to this many units before conversion.
constexpr std::size_t kMaxConvertedUnits = 32767;

// UTF-8 of the first kMaxConvertedUnits units of the text. A null or empty
// text, an unpaired surrogate (also one left unpaired by the cut) gives "".
std::string toUtf8(const char16_t *text, std::size_t length);
std::string toUtf8(std::u16string_view text);
// UTF-16 of well-formed UTF-8 (RFC 3629: no overlong forms, no encoded
// surrogates, nothing above U+10FFFF); anything else gives "".
std::u16string toUtf16(std::string_view text);
// Whether toUtf16 accepts the text.
bool isWellFormedUtf8(std::string_view text);

} // namespace veltrano::runner
