/*
 * Decides whether a text part is HTML with two regular expressions over a bounded prefix of it.
 * One document marker (a doctype naming html, or an html, head or body start tag) is enough.
 * Otherwise the matches of common body-element tags are counted. Both patterns are built once,
 * case-insensitive, and reused on every call.
 */
#include "mail/content/html_message_sniffing.h"

#include "core/unicode_whitespace.h"
#include "mail/content/content_text.h"

#include <QRegularExpression>

namespace veltrano::content {
namespace {

constexpr qsizetype kSniffedUnits = 131'072;
constexpr int kTagsForHtml = 4;

QString ecmaSpace()
{
    return QString::fromUtf16(kEcmaWhitespaceClass);
}

const QRegularExpression &htmlDocumentMarker()
{
    static const QRegularExpression pattern(u"<!doctype"_qs + ecmaSpace() + u"+html\\b|<html(?:"_qs + ecmaSpace()
                                                + u"|>)|<head(?:"_qs + ecmaSpace() + u"|>)|<body(?:"_qs + ecmaSpace()
                                                + u"|>)"_qs,
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

const QRegularExpression &htmlTag()
{
    static const QRegularExpression pattern(
        u"</?(?:a|blockquote|br|div|footer|h[1-6]|header|img|li|meta|ol|p|section|span|style|table|tbody|td|th|thead"
        u"|tr|ul)(?:"_qs
            + ecmaSpace() + u"[^<>]{0,1024})?/?>"_qs,
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

} // namespace

bool looksLikeHtmlMessage(QStringView text)
{
    if (text.isEmpty())
        return false;
    // Only the prefix is searched, so the cost of matching stays bounded however long the part is.
    const QStringView prefix = leadingUnits(text, kSniffedUnits);
    if (htmlDocumentMarker().match(prefix).hasMatch())
        return true;
    int tags = 0;
    QRegularExpressionMatchIterator it = htmlTag().globalMatch(prefix);
    // Counting stops at four matches; three tags in the prefix give false.
    while (tags < kTagsForHtml && it.hasNext()) {
        it.next();
        ++tags;
    }
    return tags >= kTagsForHtml;
}

} // namespace veltrano::content
