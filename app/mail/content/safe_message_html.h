#pragma once
// The HTML body of a received message as a self-contained, inert document:
// active and embedded content removed, attributes reduced to a fixed list,
// links and pictures through the URL gate, style sheets and inline styles
// reduced to safe declarations, and a built-in style sheet added.

#include <QString>
#include <QStringView>

#include <optional>

namespace veltrano::content {

class HtmlDocument;
class HtmlNode;
class WebUrlGateMemo;

// The safe document, or nothing when the body is refused: over 1,048,576
// UTF-8 bytes, nested deeper than 256 levels or cut by the parser's nesting
// guard, more than 100,000 nodes, an empty body, or a result over 393,216 bytes.
std::optional<QString> safeMessageHtml(const QString &html);

// The same for a document already parsed from HTML within the size limit.
// The document is edited in place.
std::optional<QString> safeMessageHtmlOf(HtmlDocument &document);

// True when the picture may stay; its "src" is then rewritten to "cid:<id>"
// or to the gate's text of an https address.
bool _sanitizePicture(HtmlNode *element);
// The same with the gate's answers remembered for the whole document.
bool _sanitizePicture(HtmlNode *element, WebUrlGateMemo &gate);

// A size in pixels as "12" or "12px" (any case, white space around, up to
// five digits); nothing otherwise.
std::optional<int> _pixelDimension(QStringView text);

// `_pixelDimension` of the first value of `property` in an inline style. By
// default the property must start a declaration ("max-width" is not
// "width"); `anywhere` also reads it inside a longer name.
std::optional<int> _styleDimension(QStringView style, QStringView property, bool anywhere = false);

} // namespace veltrano::content
