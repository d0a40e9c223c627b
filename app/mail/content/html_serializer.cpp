#include "mail/content/html_serializer.h"

#include "mail/content/html_node.h"
#include "mail/content/name_set.h"

namespace veltrano::content {
namespace {

bool isRawTextParent(const HtmlNode *parent)
{
    // Text below these elements is written as it is (scripting is off, so
    // "noscript" is not among them).
    static const NameSet raw = {u"style", u"script", u"xmp", u"iframe", u"noembed", u"noframes", u"plaintext"};
    return parent && parent->isElement() && parent->elementNamespace() == HtmlNamespace::Html
        && raw.contains(parent->name());
}

void appendEscaped(QString &out, const QString &text, bool attributeMode)
{
    // Attribute values also escape "<" and ">", as the current standard does,
    // so that a value never reads as markup to a later parser. Runs of plain
    // characters are copied whole.
    const QChar *data = text.constData();
    const qsizetype size = text.size();
    qsizetype plain = 0; // start of the current run of plain characters
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = data[i].unicode();
        const char16_t *escape = nullptr;
        switch (c) {
        case u'&': escape = u"&amp;"; break;
        case 0xA0: escape = u"&nbsp;"; break;
        case u'<': escape = u"&lt;"; break;
        case u'>': escape = u"&gt;"; break;
        case u'"':
            if (attributeMode)
                escape = u"&quot;";
            break;
        default: break;
        }
        if (!escape)
            continue;
        out.append(data + plain, i - plain);
        out.append(QStringView(escape));
        plain = i + 1;
    }
    out.append(data + plain, size - plain);
}

void appendStartTag(QString &out, const HtmlNode *element)
{
    out += u'<';
    out += element->name();
    for (const HtmlAttribute &attribute : element->attributes()) {
        out += u' ';
        out += attribute.name;
        out += u"=\"";
        appendEscaped(out, attribute.value, true);
        out += u'"';
    }
    out += u'>';
}

void appendEndTag(QString &out, const HtmlNode *element)
{
    if (element->elementNamespace() == HtmlNamespace::Html && isVoidHtmlElement(element->name()))
        return;
    out += u"</";
    out += element->name();
    out += u'>';
}

bool serializesChildren(const HtmlNode *node)
{
    return !(node->isElement() && node->elementNamespace() == HtmlNamespace::Html && isVoidHtmlElement(node->name()));
}

} // namespace

bool isVoidHtmlElement(const QString &localName)
{
    static const NameSet voids = {u"area",  u"base",  u"basefont", u"bgsound", u"br",     u"col",
                                  u"embed", u"frame", u"hr",       u"img",     u"input",  u"keygen",
                                  u"link",  u"meta",  u"param",    u"source",  u"track",  u"wbr"};
    return voids.contains(localName);
}

QString serializeHtmlChildren(const HtmlNode *root)
{
    QString out;
    appendHtmlChildren(out, root);
    return out;
}

void appendHtmlChildren(QString &out, const HtmlNode *root)
{
    if (!serializesChildren(root))
        return;
    const HtmlNode *node = root->firstChild();
    while (node) {
        switch (node->type()) {
        case HtmlNode::Type::Element: appendStartTag(out, node); break;
        case HtmlNode::Type::Text:
            if (isRawTextParent(node->parent()))
                out += node->data();
            else
                appendEscaped(out, node->data(), false);
            break;
        case HtmlNode::Type::Comment:
            out += u"<!--";
            out += node->data();
            out += u"-->";
            break;
        case HtmlNode::Type::DocumentType:
            out += u"<!DOCTYPE ";
            out += node->name();
            out += u'>';
            break;
        case HtmlNode::Type::Document: break;
        }
        if (node->firstChild() && serializesChildren(node)) {
            node = node->firstChild();
            continue;
        }
        // Close this node and every ancestor whose last child we just left.
        while (node != root) {
            if (node->isElement())
                appendEndTag(out, node);
            if (node->nextSibling()) {
                node = node->nextSibling();
                break;
            }
            node = node->parent();
        }
        if (node == root)
            break;
    }
}

} // namespace veltrano::content
