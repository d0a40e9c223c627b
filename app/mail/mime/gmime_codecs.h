#pragma once
// GMime's decoder for content that arrives outside a parsed message: a
// body part fetched on its own (IMAP BODY[section]).
// Qt-free like gmime_message.h: plain std types in UTF-8 cross this
// boundary.

#include <optional>
#include <string>
#include <string_view>

namespace veltrano::mime::gmime {

// Header tokens are ASCII: letter case folded and blanks (SP, HT, CR, LF)
// trimmed without any locale.
std::string asciiLower(std::string text);
std::string asciiTrimmed(std::string_view text);

// GMime's global state, set up once per process before any other call;
// every GMime entry point of this layer calls it. Thread-safe.
void ensureInitialised();

// Undoes a Content-Transfer-Encoding (RFC 2045 section 6): base64 and
// quoted-printable (and uuencode) through GMime's decoders, which skip
// characters outside the base64 alphabet (RFC 2045 6.8); "7bit", "8bit",
// "binary" and no name give the bytes unchanged. Nothing for a name GMime
// does not know. Letter case and surrounding blanks of the name are ignored.
std::optional<std::string> decodeTransferEncoding(std::string_view bytes, std::string_view encoding);

} // namespace veltrano::mime::gmime
