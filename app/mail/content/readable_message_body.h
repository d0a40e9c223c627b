#pragma once
// The readable plain text of a message: which of its HTML and plain parts
// wins, and HTML turned into plain text with list bullets, table cells,
// link addresses and picture texts. Nothing here fails: over-large input and
// empty results are answered with fixed sentences, and limits end the text
// with a shortening notice.

#include <QSet>
#include <QString>

#include <optional>

namespace veltrano::content {

class HtmlDocument;
class HtmlNode;

// A part that is empty after trimming counts as absent. A plain part that
// does not look like HTML wins unchanged; otherwise the HTML part (or the
// plain part that looks like HTML) is made readable.
QString readableMessageBody(const std::optional<QString> &html, const std::optional<QString> &plain);

// HTML as readable plain text.
QString readableHtmlText(const QString &html);

// The readable text of a document parsed from HTML within the size limit,
// with the elements its styles hide (hiddenEmailElements).
QString readableTextOf(const HtmlDocument &document, const QSet<const HtmlNode *> &hidden);

// The choice of readableMessageBody: sets `source` to the HTML text to make
// readable and answers "", or leaves it null and answers the readable body
// itself (the plain part, or a fixed sentence).
QString readableMessageSource(const std::optional<QString> &html, const std::optional<QString> &plain,
                              const QString **source);

} // namespace veltrano::content
