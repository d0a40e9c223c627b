/*
 * Decides which elements the text walks leave out whole and what text a picture contributes. The
 * name test uses a fixed NameSet, and isLeftOutOfText adds the "hidden" attribute and the
 * style-hidden set on top of it.
 */
#include "mail/content/message_text_elements.h"

#include "mail/content/content_text.h"
#include "mail/content/html_node.h"
#include "mail/content/name_set.h"

namespace veltrano::content {

bool isSkippedTextElement(const QString &name)
{
    // Built on the first call and shared by every later one; the comparison is case-sensitive.
    static const NameSet names = {u"head",   u"script", u"style",  u"template", u"iframe",
                                  u"object", u"embed",  u"canvas", u"svg",      u"form",
                                  u"input",  u"button", u"video",  u"audio"};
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
