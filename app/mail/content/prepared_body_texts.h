#pragma once
// The two texts that body preparation makes of a message, its readable text
// and its formatted body, from one parse of the HTML when both read the same
// HTML: the tree is shared by the formatted runs, the readable text and the
// safe document, and the hidden elements are found once.

#include <QString>

#include <optional>

namespace veltrano::content {

struct PreparedBodyTexts {
    QString readable; // readableMessageBody(html, plain)
    std::optional<QString> formatted; // formattedHtmlBody(*formattedHtml), nothing without it
};

PreparedBodyTexts preparedBodyTexts(const std::optional<QString> &html, const std::optional<QString> &plain,
                                    const std::optional<QString> &formattedHtml);

} // namespace veltrano::content
