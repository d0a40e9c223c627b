#pragma once
// The Graph id rule, shared by every Graph read and change and by the drafts
// and settings-record layers: an id is 1 to 8,192 UTF-16 units and holds no
// character U+0000 to U+001F or U+007F. Ids may hold "/", "?", "#" and "%";
// they reach request paths only as one percent-encoded segment
// (graphPathUri), never by concatenation. The ids "." and ".." are refused
// too: as a path segment they are dot-segments (RFC 3986 section 5.2.4) that
// a normalising client or server would resolve, moving the request to
// another path, and percent-encoding cannot keep them apart.

#include <QString>
#include <QStringView>

namespace veltrano::graph {

inline constexpr qsizetype maxGraphIdLength = 8192;

bool isGraphId(QStringView id);

// The id unchanged, or GraphMailException "invalid_id".
const QString &checkedGraphId(const QString &id);

// True when the text holds a character U+0000 to U+001F or U+007F.
bool hasControlCharacter(QStringView text);

} // namespace veltrano::graph
