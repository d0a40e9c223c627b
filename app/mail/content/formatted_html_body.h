#pragma once
// A message's HTML as a formatted body: version 3 (runs and the safe
// document) when the safe document can be made, else version 1 (runs only).
// Every body written here passes decodeFormattedBody.

#include <QSet>
#include <QString>

#include <optional>

namespace veltrano::content {

class HtmlDocument;
class HtmlNode;

// The formatted body, or nothing when the message has no formatted view:
// HTML over 1,048,576 UTF-8 bytes, or no run left.
std::optional<QString> formattedHtmlBody(const QString &html);

// The same for a document parsed from HTML within the size limit, with the
// elements its styles hide (hiddenEmailElements). The safe document edits
// the document in place: read anything else from it first.
std::optional<QString> formattedBodyOf(HtmlDocument &document, const QSet<const HtmlNode *> &hidden);

// The version 1 body {"v":1,"runs":[...]} of the HTML, or nothing as above.
// Content cut by a limit ends with the shortening notice.
std::optional<QString> _formattedRunBody(const QString &html);

} // namespace veltrano::content
