// Qt-free: see gmime_message.h.
#include "mail/mime/gmime_codecs.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace veltrano::mime::gmime {
std::string asciiLower(std::string text)
{
    // Only A..Z change, whatever the locale, so encoding names compare the same everywhere.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return text;
}

std::string asciiTrimmed(std::string_view text)
{
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

void ensureInitialised()
{
    static std::once_flag once;
    // g_mime_init runs once per process even when several threads call here first.
    std::call_once(once, [] { g_mime_init(); });
}

std::optional<std::string> decodeTransferEncoding(std::string_view bytes, std::string_view encoding)
{
    ensureInitialised();
    const std::string name = asciiLower(asciiTrimmed(encoding));
    // No encoding given means the bytes pass unchanged.
    if (name.empty())
        return std::string(bytes);
    const GMimeContentEncoding kind = g_mime_content_encoding_from_string(name.c_str());
    switch (kind) {
    case GMIME_CONTENT_ENCODING_7BIT:
    case GMIME_CONTENT_ENCODING_8BIT:
    case GMIME_CONTENT_ENCODING_BINARY:
        return std::string(bytes);
    case GMIME_CONTENT_ENCODING_BASE64:
    case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE:
    case GMIME_CONTENT_ENCODING_UUENCODE:
        break;
    // An unknown or unsupported name gives nullopt, not the raw bytes.
    default:
        return std::nullopt;
    }
    GMimeEncoding state;
    g_mime_encoding_init_decode(&state, kind);
    // Decoding never grows the text; the margin covers what a step may
    // hold back and give at the flush.
    std::vector<char> out(g_mime_encoding_outlen(&state, bytes.size()) + 16);
    std::size_t length = g_mime_encoding_step(&state, bytes.data(), bytes.size(), out.data());
    // The flush writes after what the step produced, so out must hold both; nullptr with 0 adds no
    // new input.
    length += g_mime_encoding_flush(&state, nullptr, 0, out.data() + length);
    return std::string(out.data(), length);
}

} // namespace veltrano::mime::gmime
