#pragma once
// The readable plain text of a message: which of its HTML and plain parts
// wins, and HTML turned into plain text with list bullets, table cells,
// link addresses and picture texts. Nothing here fails: over-large input and
// empty results are answered with fixed sentences, and limits end the text
// with a shortening notice.

#include <QString>

#include <optional>

namespace veltrano::content {

// A part that is empty after trimming counts as absent. A plain part that
// does not look like HTML wins unchanged; otherwise the HTML part (or the
// plain part that looks like HTML) is made readable.
QString readableMessageBody(const std::optional<QString> &html, const std::optional<QString> &plain);

// HTML as readable plain text.
QString readableHtmlText(const QString &html);

} // namespace veltrano::content
