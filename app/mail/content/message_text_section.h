#pragma once
// Long plain texts are shown in sections of 60,000 UTF-16 units; a boundary
// moves back by one unit rather than split a surrogate pair.

#include <QString>

namespace veltrano::content {

inline constexpr qsizetype kMessageTextSectionLength = 60'000;

// 1 for an empty text, else the length divided by 60,000, rounded up.
qsizetype messageTextSectionCount(QStringView text);

// The section with that index. Throws ArgumentError naming "section" when
// the index is outside 0 to count - 1.
QString messageTextSection(QStringView text, qsizetype index);

} // namespace veltrano::content
