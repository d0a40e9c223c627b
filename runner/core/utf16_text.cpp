#include "utf16_text.h"

#include <algorithm>
#include <optional>

namespace veltrano::runner {
namespace {

bool isHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

void appendUtf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// Decodes one scalar value at `i`, advancing it; nullopt on any ill-formed
// sequence (RFC 3629 section 4 table of well-formed byte sequences).
std::optional<char32_t> decodeUtf8(std::string_view s, std::size_t &i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    int extra;
    char32_t c;
    char32_t minimum;
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1, c = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2, c = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3, c = lead & 0x07, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    if (s.size() - i <= std::size_t(extra))
        return std::nullopt;
    for (int k = 1; k <= extra; ++k) {
        const unsigned char b = byte(i + k);
        if ((b & 0xC0) != 0x80)
            return std::nullopt;
        c = (c << 6) | (b & 0x3F);
    }
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return std::nullopt;
    i += std::size_t(extra) + 1;
    return c;
}

} // namespace

std::string toUtf8(const char16_t *text, std::size_t length)
{
    if (!text)
        return {};
    const std::size_t n = std::min(length, kMaxConvertedUnits);
    std::string out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t u = text[i];
        if (isHighSurrogate(u)) {
            if (i + 1 >= n || !isLowSurrogate(text[i + 1]))
                return {};
            appendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
            ++i;
        } else if (isLowSurrogate(u)) {
            return {};
        } else {
            appendUtf8(out, u);
        }
    }
    return out;
}

std::string toUtf8(std::u16string_view text) { return toUtf8(text.data(), text.size()); }

std::u16string toUtf16(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::optional<char32_t> c = decodeUtf8(text, i);
        if (!c)
            return {};
        if (*c < 0x10000) {
            out += char16_t(*c);
        } else {
            out += char16_t(0xD800 + ((*c - 0x10000) >> 10));
            out += char16_t(0xDC00 + ((*c - 0x10000) & 0x3FF));
        }
    }
    return out;
}

bool isWellFormedUtf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();)
        if (!decodeUtf8(text, i))
            return false;
    return true;
}

} // namespace veltrano::runner
