#pragma once
// Small text helpers that the content walks share: white space runs as one
// space (the ECMAScript \s set), and a bound on the size in UTF-8 bytes.

#include <QString>
#include <QStringView>

namespace veltrano::content {

// Every run of ECMAScript white space replaced by one space; nothing trimmed.
QString collapseWhiteSpaceRuns(QStringView text);

// `collapseWhiteSpaceRuns`, then trimmed.
QString collapsedTrimmedText(QStringView text);

// Whether encoding::utf8Length(text) exceeds `limit`, counted only when the
// length in UTF-16 units leaves it open (one unit is 1 to 3 bytes).
bool utf8SizeOver(QStringView text, qsizetype limit);

// The first `length` units, one fewer when the cut would split a surrogate pair.
QStringView leadingUnits(QStringView text, qsizetype length);

} // namespace veltrano::content
