#pragma once
// A strict reader of absolute URIs by the grammar of RFC 3986 (section 3 and
// appendix A). QUrl's strict mode lets through raw non-ASCII characters and
// other text the grammar forbids, so the URL gate reads the text with this
// first and hands only well-formed text to QUrl.

#include <QStringView>

#include <optional>

namespace veltrano::content {

struct UriReference {
    QStringView scheme;
    bool hasAuthority = false;
    bool hasUserInfo = false; // an "@" in the authority, even with nothing before it
    QStringView host; // as written; IP literals keep their brackets
    std::optional<QStringView> port; // digits as written; present when a ":" follows the host
};

// Nothing when the text is not an absolute URI of RFC 3986.
std::optional<UriReference> parseUriReference(QStringView text);

} // namespace veltrano::content
