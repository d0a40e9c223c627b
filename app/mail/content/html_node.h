#pragma once
// One node of a parsed, editable HTML document. Nodes belong to their
// HtmlDocument and live as long as it; removing a node only detaches it.
// Children form a doubly linked list, so removal is O(1) whatever the number
// of siblings.

#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

namespace veltrano::content {

struct HtmlAttribute {
    QString name; // lower case for HTML; qualified ("xlink:href") for foreign ones
    QString value;
};

enum class HtmlNamespace { Html, Svg, MathMl };

class HtmlNode {
public:
    enum class Type { Document, DocumentType, Element, Text, Comment };

    Type type() const { return _type; }
    bool isElement() const { return _type == Type::Element; }
    // An element with this local name (compared exactly; HTML names are lower case).
    bool isElement(QStringView localName) const { return _type == Type::Element && _name == localName; }
    bool isText() const { return _type == Type::Text; }

    // Element: local name (lower case for HTML elements); document type: its name.
    const QString &name() const { return _name; }
    HtmlNamespace elementNamespace() const { return _namespace; }
    // Text and comment data.
    const QString &data() const { return _data; }

    HtmlNode *parent() const { return _parent; }
    HtmlNode *firstChild() const { return _firstChild; }
    HtmlNode *lastChild() const { return _lastChild; }
    HtmlNode *nextSibling() const { return _next; }
    HtmlNode *previousSibling() const { return _previous; }
    std::vector<HtmlNode *> children() const;

    // The node after this one in document order, staying inside `scope`
    // (null when the walk of scope's descendants is done).
    HtmlNode *nextInScope(const HtmlNode *scope) const;
    // The node after this one in document order skipping this node's
    // descendants, staying inside `scope`.
    HtmlNode *nextSkippingChildren(const HtmlNode *scope) const;

    const std::vector<HtmlAttribute> &attributes() const { return _attributes; }
    // The attribute's value where the element has it, else null; valid until
    // the element's attributes change.
    const QString *findAttribute(QStringView name) const
    {
        for (const HtmlAttribute &attribute : _attributes) {
            if (attribute.name.size() == name.size() && attribute.name == name)
                return &attribute.value;
        }
        return nullptr;
    }
    bool hasAttribute(QStringView name) const { return findAttribute(name) != nullptr; }
    std::optional<QString> attributeValue(QStringView name) const;
    // The attribute's value, or "" when the element has none.
    QString attribute(QStringView name) const { return attributeValue(name).value_or(QString()); }
    // Replaces the value in place, or appends the attribute.
    void setAttribute(const QString &name, const QString &value);
    void removeAttribute(QStringView name);
    // Removes every attribute and hands them back in their order.
    std::vector<HtmlAttribute> takeAttributes();
    // Replaces every attribute; the names must be distinct.
    void setAttributes(std::vector<HtmlAttribute> attributes) { _attributes = std::move(attributes); }

    // The concatenated data of every text node below this node, in order.
    QString textContent() const;
    // The node's children serialised by the HTML fragment serialisation algorithm.
    QString innerHtml() const;

    // Detaches the node (with its subtree) from its parent.
    void remove();
    void appendChild(HtmlNode *child);

    // Nodes are made only by their document.
    class Key {
        friend class HtmlDocument;
        Key() = default;
    };
    HtmlNode(Key, Type type) : _type(type) {}

private:
    friend class HtmlDocument;

    Type _type;
    HtmlNamespace _namespace = HtmlNamespace::Html;
    QString _name;
    QString _data;
    std::vector<HtmlAttribute> _attributes;
    HtmlNode *_parent = nullptr;
    HtmlNode *_firstChild = nullptr;
    HtmlNode *_lastChild = nullptr;
    HtmlNode *_previous = nullptr;
    HtmlNode *_next = nullptr;
};

// Every node below `scope` in document order, produced lazily. Do not detach
// the node the iterator stands on before advancing it.
class HtmlDescendants {
public:
    class Iterator {
    public:
        Iterator(HtmlNode *node, const HtmlNode *scope) : _node(node), _scope(scope) {}
        HtmlNode *operator*() const { return _node; }
        Iterator &operator++()
        {
            _node = _node->nextInScope(_scope);
            return *this;
        }
        bool operator!=(const Iterator &other) const { return _node != other._node; }

    private:
        HtmlNode *_node;
        const HtmlNode *_scope;
    };

    explicit HtmlDescendants(const HtmlNode *scope) : _scope(scope) {}
    Iterator begin() const { return Iterator(_scope->firstChild(), _scope); }
    Iterator end() const { return Iterator(nullptr, _scope); }

private:
    const HtmlNode *_scope;
};

inline HtmlDescendants descendants(const HtmlNode *scope)
{
    return HtmlDescendants(scope);
}

} // namespace veltrano::content
