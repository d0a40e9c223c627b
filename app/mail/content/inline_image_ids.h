#pragma once
// Inline pictures by content id (RFC 2392): the normal form of a "cid:"
// reference, and the ids that a message's HTML refers to. The gateway
// matches these against Content-ID headers normalised the same way.

#include <QString>
#include <QStringList>

#include <optional>

namespace veltrano::content {

// The content id of a "cid:" reference (any letter case), percent-decoded as
// UTF-8, trimmed, without one pair of angle brackets, lower case, 1 to 200
// units of [a-z0-9._@+-]; nothing for anything else.
std::optional<QString> inlineImageContentId(QStringView reference);

// The distinct content ids that the first 50 pictures with a "src" refer to,
// in document order. HTML that never mentions "cid:" is not parsed.
QStringList referencedInlineImageIds(const std::optional<QString> &html);

} // namespace veltrano::content
