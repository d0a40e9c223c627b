#pragma once
// The HTML fragment serialisation algorithm (HTML Living Standard, "Serializing
// HTML fragments"), written without recursion so that depth costs no stack.

#include <QString>

namespace veltrano::content {

class HtmlNode;

// The serialisation of `node`'s children (an element's inner HTML).
QString serializeHtmlChildren(const HtmlNode *node);
// The same, appended to `out`.
void appendHtmlChildren(QString &out, const HtmlNode *node);
// The same, stopping once what it has appended, trimmed of white space, is
// longer than `maxTrimmedUnits` (checked whenever `out` has to grow); false
// when it stopped, with `out` then holding part of the serialisation.
bool appendHtmlChildren(QString &out, const HtmlNode *node, qsizetype maxTrimmedUnits);

// Void elements have no end tag and no children in the serialisation.
bool isVoidHtmlElement(const QString &localName);

} // namespace veltrano::content
