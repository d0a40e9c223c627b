/*
 * Converts between UTF-8 and Windows wide strings by reinterpreting the UTF-16 buffers of the core
 * toUtf16 and toUtf8 conversions.
 */
#pragma once
// UTF-8 <-> Windows wide strings through the strict core conversions.

#include "runner/core/utf16_text.h"

#include <string>

namespace veltrano::runner {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16 units");

inline std::wstring widen(const std::string &utf8)
{
    const std::u16string wide = toUtf16(utf8);
    // Built with an explicit length, so embedded null characters are kept.
    return std::wstring(reinterpret_cast<const wchar_t *>(wide.data()), wide.size());
}

inline std::string narrow(const wchar_t *text, std::size_t length)
{
    return toUtf8(reinterpret_cast<const char16_t *>(text), length);
}

inline std::string narrow(const std::wstring &text) { return narrow(text.data(), text.size()); }

} // namespace veltrano::runner
