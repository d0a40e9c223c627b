#include "mail/content/html_document.h"

#include "mail/content/html_form_tail.h"
#include "mail/content/html_nesting_guard.h"
#include "mail/content/html_selector.h"

#include <gumbo.h>

#include <QHash>

#include <cstring>

#include <vector>

namespace veltrano::content {
namespace {

QString lowerAscii(QString text)
{
    for (QChar &c : text) {
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + 32);
    }
    return text;
}

const GumboVector &childrenOf(const GumboNode *node)
{
    return node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
}

// Interns element and attribute names so that equal names share storage.
class NameTable {
public:
    const QString &intern(const char *utf8, size_t length)
    {
        const QByteArray key(utf8, qsizetype(length));
        auto it = _names.find(key);
        if (it == _names.end())
            it = _names.insert(key, QString::fromUtf8(key));
        return *it;
    }

private:
    QHash<QByteArray, QString> _names;
};

QString elementName(const GumboElement &element, NameTable &names)
{
    if (element.tag != GUMBO_TAG_UNKNOWN && element.tag_namespace == GUMBO_NAMESPACE_HTML) {
        const char *name = gumbo_normalized_tagname(element.tag);
        return names.intern(name, strlen(name));
    }
    GumboStringPiece original = element.original_tag;
    if (!original.data || original.length == 0) {
        const char *name = gumbo_normalized_tagname(element.tag);
        return names.intern(name, strlen(name));
    }
    gumbo_tag_from_original_text(&original);
    if (element.tag_namespace == GUMBO_NAMESPACE_SVG) {
        if (const char *adjusted = gumbo_normalize_svg_tagname(&original))
            return names.intern(adjusted, strlen(adjusted));
    }
    QString name = lowerAscii(QString::fromUtf8(original.data, qsizetype(original.length)));
    return names.intern(name.toUtf8().constData(), size_t(name.toUtf8().size()));
}

QString attributeName(const GumboAttribute &attribute, NameTable &names)
{
    const char *prefix = nullptr;
    switch (attribute.attr_namespace) {
    case GUMBO_ATTR_NAMESPACE_XLINK: prefix = "xlink:"; break;
    case GUMBO_ATTR_NAMESPACE_XML: prefix = "xml:"; break;
    case GUMBO_ATTR_NAMESPACE_XMLNS: prefix = strcmp(attribute.name, "xmlns") == 0 ? nullptr : "xmlns:"; break;
    case GUMBO_ATTR_NAMESPACE_NONE: break;
    }
    if (!prefix)
        return names.intern(attribute.name, strlen(attribute.name));
    const QByteArray qualified = QByteArray(prefix) + attribute.name;
    return names.intern(qualified.constData(), size_t(qualified.size()));
}

} // namespace

HtmlDocument::HtmlDocument() : _nodes(std::make_unique<std::deque<HtmlNode>>())
{
    _document = createNode(HtmlNode::Type::Document);
}

HtmlDocument::HtmlDocument(HtmlDocument &&) noexcept = default;
HtmlDocument &HtmlDocument::operator=(HtmlDocument &&) noexcept = default;
HtmlDocument::~HtmlDocument() = default;

HtmlNode *HtmlDocument::createNode(HtmlNode::Type type)
{
    return &_nodes->emplace_back(HtmlNode::Key(), type);
}

HtmlDocument HtmlDocument::parse(const QString &html)
{
    QByteArray utf8 = html.toUtf8();
    const HtmlNestingScan scan = scanHtmlNesting(utf8);
    if (!scan.dropped.empty())
        utf8 = parserInput(utf8, scan);
    const size_t length = scan.dropped.empty() ? size_t(scan.keptBytes) : size_t(utf8.size());

    GumboOptions options = kGumboDefaultOptions;
    // Parse errors are not read, and gumbo copies the whole stack of open
    // elements into every one it records: with them on, memory grows with
    // the square of the depth.
    options.max_errors = 0;
    GumboOutput *output = gumbo_parse_with_options(&options, utf8.constData(), length);

    HtmlDocument document;
    document._truncated = scan.cut;
    document.build(output->document);
    gumbo_destroy_output(&options, output);
    return document;
}

void HtmlDocument::build(const GumboNode *root)
{
    NameTable names;
    const GumboDocument &info = root->v.document;
    if (info.has_doctype) {
        HtmlNode *doctype = createNode(HtmlNode::Type::DocumentType);
        doctype->_name = QString::fromUtf8(info.name);
        _document->appendChild(doctype);
    }

    // Explicit stack: (gumbo node, our node) pairs whose children are to be added.
    std::vector<std::pair<const GumboNode *, HtmlNode *>> pending{{root, _document}};
    // Text that belongs at the end of a form, added once its children are.
    std::vector<std::pair<HtmlNode *, QString>> formTails;
    while (!pending.empty()) {
        const auto [source, target] = pending.back();
        pending.pop_back();
        const GumboVector &children = childrenOf(source);
        for (unsigned i = 0; i < children.length; ++i) {
            const auto *child = static_cast<const GumboNode *>(children.data[i]);
            switch (child->type) {
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_WHITESPACE:
            case GUMBO_NODE_CDATA: {
                QString text = QString::fromUtf8(child->v.text.text);
                const auto *previous = i > 0 ? static_cast<const GumboNode *>(children.data[i - 1]) : nullptr;
                if (previous && previous->type == GUMBO_NODE_ELEMENT && target->_lastChild
                    && target->_lastChild->isElement()) {
                    if (std::optional<QString> tail = formTailText(previous, child)) {
                        text.remove(0, tail->size());
                        formTails.emplace_back(target->_lastChild, std::move(*tail));
                        if (text.isEmpty())
                            break;
                    }
                }
                appendText(target, std::move(text));
                break;
            }
            case GUMBO_NODE_COMMENT: {
                HtmlNode *node = createNode(HtmlNode::Type::Comment);
                node->_data = QString::fromUtf8(child->v.text.text);
                target->appendChild(node);
                break;
            }
            case GUMBO_NODE_ELEMENT:
            case GUMBO_NODE_TEMPLATE: {
                const GumboElement &element = child->v.element;
                HtmlNode *node = createNode(HtmlNode::Type::Element);
                node->_name = elementName(element, names);
                node->_namespace = element.tag_namespace == GUMBO_NAMESPACE_SVG ? HtmlNamespace::Svg
                    : element.tag_namespace == GUMBO_NAMESPACE_MATHML           ? HtmlNamespace::MathMl
                                                                                : HtmlNamespace::Html;
                node->_attributes.reserve(element.attributes.length);
                for (unsigned a = 0; a < element.attributes.length; ++a) {
                    const auto *attribute = static_cast<const GumboAttribute *>(element.attributes.data[a]);
                    node->_attributes.push_back({attributeName(*attribute, names), QString::fromUtf8(attribute->value)});
                }
                target->appendChild(node);
                if (element.children.length > 0)
                    pending.emplace_back(child, node);
                break;
            }
            case GUMBO_NODE_DOCUMENT: break;
            }
        }
    }
    for (auto &[form, text] : formTails)
        appendText(form, std::move(text));
}

void HtmlDocument::appendText(HtmlNode *parent, QString text)
{
    // Adjacent character data forms one text node, as in the DOM.
    if (parent->_lastChild && parent->_lastChild->_type == HtmlNode::Type::Text) {
        parent->_lastChild->_data += text;
        return;
    }
    HtmlNode *node = createNode(HtmlNode::Type::Text);
    node->_data = std::move(text);
    parent->appendChild(node);
}

HtmlNode *HtmlDocument::documentElement() const
{
    for (HtmlNode *child = _document->firstChild(); child; child = child->nextSibling()) {
        if (child->isElement())
            return child;
    }
    return nullptr;
}

std::vector<HtmlNode *> HtmlDocument::select(const HtmlSelector &selector, size_t limit, const HtmlNode *scope) const
{
    std::vector<HtmlNode *> found;
    if (!scope)
        scope = _document;
    for (HtmlNode *node : descendants(scope)) {
        if (found.size() >= limit)
            break;
        if (node->isElement() && selector.matches(node))
            found.push_back(node);
    }
    return found;
}

} // namespace veltrano::content
