#pragma once
// Text rules of the Graph layer.

#include <QString>
#include <QStringView>

namespace veltrano::graph {

// The white space that trimming removes: U+0009 to U+000D, U+0020, U+0085,
// U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000
// and U+FEFF (the ECMAScript set plus U+0085).
bool isTrimmedSpace(QChar c);
QString trimmedText(QStringView text);

} // namespace veltrano::graph
