/*
 * Implements tree walks and edits over intrusive links. nextInScope and nextSkippingChildren give
 * a pre-order walk that never leaves a scope node. remove and appendChild keep the parent, first
 * and last child, and sibling pointers consistent, so detaching or appending costs O(1).
 */
#include "mail/content/html_node.h"

#include "mail/content/html_serializer.h"

namespace veltrano::content {

std::vector<HtmlNode *> HtmlNode::children() const
{
    std::vector<HtmlNode *> result;
    for (HtmlNode *child = _firstChild; child; child = child->_next)
        result.push_back(child);
    return result;
}

HtmlNode *HtmlNode::nextInScope(const HtmlNode *scope) const
{
    if (_firstChild)
        return _firstChild;
    return nextSkippingChildren(scope);
}

HtmlNode *HtmlNode::nextSkippingChildren(const HtmlNode *scope) const
{
    // Climbs ancestors until one has a next sibling, stopping at scope so the walk never leaves
    // it; past the last descendant it returns null.
    for (const HtmlNode *node = this; node && node != scope; node = node->_parent) {
        if (node->_next)
            return node->_next;
    }
    return nullptr;
}

std::optional<QString> HtmlNode::attributeValue(QStringView name) const
{
    if (const QString *value = findAttribute(name))
        return *value;
    return std::nullopt;
}

void HtmlNode::setAttribute(const QString &name, const QString &value)
{
    // The first attribute with that name is updated in place, keeping attribute order.
    for (HtmlAttribute &attribute : _attributes) {
        if (attribute.name == name) {
            attribute.value = value;
            return;
        }
    }
    _attributes.push_back({name, value});
}

void HtmlNode::removeAttribute(QStringView name)
{
    std::erase_if(_attributes, [&](const HtmlAttribute &attribute) { return attribute.name == name; });
}

std::vector<HtmlAttribute> HtmlNode::takeAttributes()
{
    std::vector<HtmlAttribute> taken;
    taken.swap(_attributes);
    return taken;
}

QString HtmlNode::textContent() const
{
    if (_type == Type::Text)
        return _data;
    QString text;
    // Walks the descendants in pre-order, so text comes out in document order.
    for (HtmlNode *node = _firstChild; node; node = node->nextInScope(this)) {
        if (node->_type == Type::Text)
            text += node->_data;
    }
    return text;
}

QString HtmlNode::innerHtml() const
{
    return serializeHtmlChildren(this);
}

void HtmlNode::remove()
{
    if (!_parent)
        return;
    if (_previous)
        _previous->_next = _next;
    else
        _parent->_firstChild = _next;
    if (_next)
        _next->_previous = _previous;
    else
        _parent->_lastChild = _previous;
    _parent = nullptr;
    _previous = nullptr;
    _next = nullptr;
}

void HtmlNode::appendChild(HtmlNode *child)
{
    // Detaches the child first, so a node never sits in two sibling lists, and re-appending a
    // child moves it to the end.
    child->remove();
    child->_parent = this;
    child->_previous = _lastChild;
    if (_lastChild)
        _lastChild->_next = child;
    else
        _firstChild = child;
    _lastChild = child;
}

} // namespace veltrano::content
