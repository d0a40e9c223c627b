#pragma once
// The elements that a message's own CSS hides: a bounded approximation of the
// cascade for "display", "visibility" and "opacity" only. Walks that build
// text leave these elements out with everything below them.

#include <QSet>

namespace veltrano::content {

class HtmlDocument;
class HtmlNode;

QSet<const HtmlNode *> hiddenEmailElements(const HtmlDocument &document);

} // namespace veltrano::content
