#include "mail/content/html_serializer.h"

#include "core/unicode_whitespace.h"
#include "mail/content/html_node.h"
#include "mail/content/name_set.h"

#include <algorithm>
#include <limits>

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

// Writes through a pointer into the string's spare room, growing the string
// (by doubling) only when a piece does not fit: one bounds check a piece
// instead of a call of the string's append.
//
// With a bound, a string that has to grow is first checked against it;
// past the bound nothing more is written and `stopped()` is true.
class Writer {
public:
    Writer(QString &out, qsizetype maxTrimmedUnits)
        : _out(out), _start(out.size()), _size(out.size()), _maxTrimmedUnits(maxTrimmedUnits)
    {
        _out.resize(std::max(_out.capacity(), _size + 256));
        _data = _out.data();
    }
    ~Writer() { _out.resize(_size); }
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    bool stopped() const { return _stopped; }

    void put(QChar c)
    {
        if (!makeRoom(1))
            return;
        _data[_size++] = c;
    }
    void put(QStringView text)
    {
        if (!makeRoom(text.size()))
            return;
        std::copy(text.begin(), text.end(), _data + _size);
        _size += text.size();
    }

private:
    bool makeRoom(qsizetype units)
    {
        if (_size + units <= _out.size())
            return !_stopped;
        if (_stopped || trimmedView(QStringView(_data + _start, _size - _start)).size() > _maxTrimmedUnits) {
            _stopped = true;
            return false;
        }
        _out.resize(std::max(2 * _out.size(), _size + units));
        _data = _out.data();
        return true;
    }

    QString &_out;
    QChar *_data;
    const qsizetype _start;
    qsizetype _size;
    const qsizetype _maxTrimmedUnits;
    bool _stopped = false;
};

void appendEscaped(Writer &out, const QString &text, bool attributeMode)
{
    // Attribute values also escape "<" and ">", as the current standard does,
    // so that a value never reads as markup to a later parser. Runs of plain
    // characters are copied whole.
    const QChar *data = text.constData();
    const qsizetype size = text.size();
    qsizetype plain = 0; // start of the current run of plain characters
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = data[i].unicode();
        if (c > u'>' && c != 0xA0)
            continue; // most characters: none of those escaped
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
        out.put(QStringView(data + plain, i - plain));
        out.put(QStringView(escape));
        plain = i + 1;
    }
    out.put(QStringView(data + plain, size - plain));
}

void appendStartTag(Writer &out, const HtmlNode *element)
{
    out.put(u'<');
    out.put(element->name());
    for (const HtmlAttribute &attribute : element->attributes()) {
        out.put(u' ');
        out.put(attribute.name);
        out.put(u"=\"");
        appendEscaped(out, attribute.value, true);
        out.put(u'"');
    }
    out.put(u'>');
}

void appendEndTag(Writer &out, const HtmlNode *element)
{
    if (element->elementNamespace() == HtmlNamespace::Html && isVoidHtmlElement(element->name()))
        return;
    out.put(u"</");
    out.put(element->name());
    out.put(u'>');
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
    appendHtmlChildren(out, root, std::numeric_limits<qsizetype>::max());
}

bool appendHtmlChildren(QString &text, const HtmlNode *root, qsizetype maxTrimmedUnits)
{
    if (!serializesChildren(root))
        return true;
    Writer out(text, maxTrimmedUnits);
    const HtmlNode *node = root->firstChild();
    while (node) {
        switch (node->type()) {
        case HtmlNode::Type::Element: appendStartTag(out, node); break;
        case HtmlNode::Type::Text:
            if (isRawTextParent(node->parent()))
                out.put(node->data());
            else
                appendEscaped(out, node->data(), false);
            break;
        case HtmlNode::Type::Comment:
            out.put(u"<!--");
            out.put(node->data());
            out.put(u"-->");
            break;
        case HtmlNode::Type::DocumentType:
            out.put(u"<!DOCTYPE ");
            out.put(node->name());
            out.put(u'>');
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
        if (node == root || out.stopped())
            break;
    }
    return !out.stopped();
}

} // namespace veltrano::content
