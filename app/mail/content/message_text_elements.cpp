#include "mail/content/message_text_elements.h"

#include "mail/content/content_text.h"
#include "mail/content/html_node.h"

namespace veltrano::content {

bool isSkippedTextElement(const QString &name)
{
    static const QSet<QString> names = {u"head"_qs,  u"script"_qs, u"style"_qs,  u"template"_qs, u"iframe"_qs,
                                        u"object"_qs, u"embed"_qs,  u"canvas"_qs, u"svg"_qs,      u"form"_qs,
                                        u"input"_qs,  u"button"_qs, u"video"_qs,  u"audio"_qs};
    return names.contains(name);
}

bool isLeftOutOfText(const HtmlNode *element, const QSet<const HtmlNode *> &hidden)
{
    return isSkippedTextElement(element->name()) || element->hasAttribute(u"hidden") || hidden.contains(element);
}

QString pictureAltText(const HtmlNode *picture)
{
    const std::optional<QString> alt = picture->attributeValue(u"alt");
    return collapsedTrimmedText(alt ? *alt : picture->attribute(u"title"));
}

} // namespace veltrano::content
