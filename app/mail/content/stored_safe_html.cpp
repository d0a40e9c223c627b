/*
 * Reads a stored formatted body as JSON, accepts only version 3 bodies, and takes the HTML text
 * kept under its "html" key. That text must begin with the doctype and contain a closing head tag.
 * A padding style is then added just before that tag. hasLikelyMissingHtmlLinks decodes the body
 * the same way, parses the resulting document and compares how many anchors have an "href"
 * attribute with how many do not.
 */
#include "mail/content/stored_safe_html.h"

#include "core/errors.h"
#include "mail/content/formatted_body_format.h"
#include "mail/content/html_document.h"
#include "mail/content/html_selector.h"

namespace veltrano::content {
namespace {

// Floor on anchors without "href": a message with only a few bare anchors is never flagged,
// whatever the linked count.
constexpr int kMinMissingLinks = 5;

} // namespace

std::optional<QString> decodeSafeMessageHtml(const QString &body)
{
    const QByteArray utf8 = body.toUtf8();
    // The size test comes before parsing, so an oversized body never reaches the JSON parser.
    if (utf8.size() > kMaxFormattedBodyBytes)
        return std::nullopt;
    json::Json root;
    try {
        root = json::parse(utf8);
    } catch (const FormatError &) {
        return std::nullopt;
    }
    if (formattedBodyVersion(root) != FormattedBodyVersion::V3)
        return std::nullopt;
    const auto &stored = root["html"].get_ref<const json::Json::string_t &>();
    if (qsizetype(stored.size()) > kMaxStoredSafeHtmlBytes)
        return std::nullopt;
    QString html = QString::fromUtf8(stored.data(), qsizetype(stored.size()));
    // indexOf finds the first closing head tag, and the style is inserted at its start, so the
    // style ends up inside the head.
    const qsizetype headEnd = html.indexOf(u"</head>");
    if (!html.startsWith(u"<!doctype html>") || headEnd < 0)
        return std::nullopt;
    html.insert(headEnd, u"<style>body{box-sizing:border-box!important;padding-left:14px!important;"
                         u"padding-right:14px!important;}</style>"_qs);
    return html;
}

bool hasLikelyMissingHtmlLinks(const QString &body)
{
    const std::optional<QString> html = decodeSafeMessageHtml(body);
    if (!html)
        return false;
    const HtmlDocument document = HtmlDocument::parse(*html);
    int linked = 0;
    int unlinked = 0;
    for (const HtmlNode *anchor : document.select(*HtmlSelector::parse(u"a")))
        ++(anchor->hasAttribute(u"href") ? linked : unlinked);
    // Both conditions must hold: 5 unlinked and 4 linked gives true, 5 and 5 gives false, and 4
    // and 0 gives false.
    return unlinked >= kMinMissingLinks && unlinked > linked;
}

} // namespace veltrano::content
