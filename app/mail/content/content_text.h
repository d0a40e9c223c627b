#pragma once
// Small text helpers that the content walks share: white space runs as one
// space (the ECMAScript \s set), and sizes in UTF-8 bytes without encoding.

#include <QString>
#include <QStringView>

namespace veltrano::content {

// Every run of ECMAScript white space replaced by one space; nothing trimmed.
QString collapseWhiteSpaceRuns(QStringView text);

// `collapseWhiteSpaceRuns`, then trimmed.
QString collapsedTrimmedText(QStringView text);

// The length of the text's UTF-8 encoding; a lone surrogate counts as three
// bytes, the most that any encoder writes in its place.
qsizetype utf8Size(QStringView text);
// Whether utf8Size(text) exceeds `limit`, counted only when the length in
// UTF-16 units leaves it open (one unit is 1 to 3 bytes).
bool utf8SizeOver(QStringView text, qsizetype limit);

// The first `length` units, one fewer when the cut would split a surrogate pair.
QStringView leadingUnits(QStringView text, qsizetype length);

} // namespace veltrano::content
