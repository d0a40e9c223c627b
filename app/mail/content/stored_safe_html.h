#pragma once
// The safe HTML document that a version 3 formatted body carries. Nothing on
// this platform displays it; the workspace only asks whether most of its
// anchors lost their link targets, to read such a message again.

#include <QString>

#include <optional>

namespace veltrano::content {

// The document of a version 3 body, with a style that pads the body added to
// its head; nothing for any other body or a document that does not look like
// the safe document. Never fails.
std::optional<QString> decodeSafeMessageHtml(const QString &body);

// True when the stored document has at least 5 anchors without "href" and
// they outnumber the anchors with one. Never fails.
bool hasLikelyMissingHtmlLinks(const QString &body);

} // namespace veltrano::content
