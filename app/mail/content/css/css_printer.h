#pragma once
// Writes a style sheet back as compact CSS: no white space between rules or
// declarations; selectors, queries and values exactly as the author wrote them.

#include "mail/content/css/css_style_sheet.h"

namespace veltrano::content::css {

QString printCssCompact(const CssStyleSheet &sheet);

// An identifier written so that it reads back as the same name (CSSOM
// "serialize an identifier").
QString serializeCssIdentifier(const QString &name);

} // namespace veltrano::content::css
