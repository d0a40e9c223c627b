/*
 * Builds a message's readable text and formatted body. When the HTML chosen for reading is the
 * same string as the formatted input, it parses once and shares the tree and the hidden-element
 * set. Otherwise each text comes from its own parse.
 */
#include "mail/content/prepared_body_texts.h"

#include "mail/content/formatted_html_body.h"
#include "mail/content/hidden_email_elements.h"
#include "mail/content/html_document.h"
#include "mail/content/readable_message_body.h"

namespace veltrano::content {

PreparedBodyTexts preparedBodyTexts(const std::optional<QString> &html, const std::optional<QString> &plain,
                                    const std::optional<QString> &formattedHtml)
{
    PreparedBodyTexts texts;
    const QString *source = nullptr;
    texts.readable = readableMessageSource(html, plain, &source);
    // Only an equal string can share the tree; readableMessageSource sets source only for HTML
    // within its size limit.
    if (source && formattedHtml && *source == *formattedHtml) {
        HtmlDocument document = HtmlDocument::parse(*source);
        const QSet<const HtmlNode *> hidden = hiddenEmailElements(document);
        // Replaces the empty string that readableMessageSource answers whenever it sets a source.
        texts.readable = readableTextOf(document, hidden);
        // Last: the safe document edits the tree.
        texts.formatted = formattedBodyOf(document, hidden);
        return texts;
    }
    if (source) {
        const HtmlDocument document = HtmlDocument::parse(*source);
        texts.readable = readableTextOf(document, hiddenEmailElements(document));
    }
    if (formattedHtml)
        texts.formatted = formattedHtmlBody(*formattedHtml);
    return texts;
}

} // namespace veltrano::content
