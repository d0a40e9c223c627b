#pragma once
// Whether a text part is really HTML: a doctype naming html or an html, head
// or body start tag anywhere in its first 131,072 units, or at least four
// tags of common body elements there.

#include <QStringView>

namespace veltrano::content {

bool looksLikeHtmlMessage(QStringView text);

} // namespace veltrano::content
