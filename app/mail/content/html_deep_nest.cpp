/*
 * Follows the elements whose start tags the nesting guard left out for being too deep, and decides
 * tag by tag whether to drop or pass. start and end return an Action; push and pop keep the stack,
 * the count per name, the count per flag bit and the table-context count in step. Because of these
 * counts, asking whether a name or flag is open costs no walk of the stack. Once a tag reaches
 * back into the allowed tree, clear empties everything and the tracker goes inactive.
 */
#include "mail/content/html_deep_nest.h"

#include <algorithm>

namespace veltrano::content::html_model {
namespace {

using Names = std::unordered_set<std::string_view>;

bool isVoid(std::string_view name)
{
    static const Names names = {"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "img",
                                "image", "input", "keygen", "link", "meta", "param", "source", "track", "wbr"};
    return names.count(name) > 0;
}

bool isRawText(std::string_view name)
{
    static const Names names = {"script", "style", "xmp", "iframe", "noembed", "noframes", "textarea", "title"};
    return names.count(name) > 0;
}

bool isTableContext(std::string_view name)
{
    return name == "table" || name == "template" || HtmlTreeModel::isTablePart(name);
}

// Start tags that close an open paragraph first (and so any deep element
// above it, as far as this tracker follows).
bool closesParagraph(std::string_view name)
{
    static const Names names = {
        "address", "article", "aside", "blockquote", "center", "details", "dialog", "dir", "div", "dl",
        "fieldset", "figcaption", "figure", "footer", "header", "hgroup", "main", "menu", "nav", "ol", "p",
        "search", "section", "summary", "ul", "pre", "listing", "form", "li", "dd", "dt", "plaintext", "table",
        "hr", "xmp"};
    return names.count(name) > 0 || isHeading(name);
}

std::uint8_t boundaryFlags(Scope scope)
{
    switch (scope) {
    case Scope::Table: return TableBoundary;
    case Scope::ListItem: return ScopeBoundary | ListItemBoundary;
    case Scope::Button: return ScopeBoundary | ButtonBoundary;
    case Scope::Default: return ScopeBoundary;
    }
    return ScopeBoundary;
}

} // namespace

bool DeepNest::hasAny(std::uint8_t flags) const
{
    // True if any open deep element carries any bit set in `flags`. For example, flags 0b101 asks
    // about bits 0 and 2.
    for (int bit = 0; bit < 8; ++bit) {
        if (((flags >> bit) & 1) && _flagCounts[bit] > 0)
            return true;
    }
    return false;
}

int DeepNest::count(const std::string &name) const
{
    const auto it = _counts.find(name);
    return it == _counts.end() ? 0 : it->second;
}

void DeepNest::push(const std::string &name, bool foreign)
{
    static const Names integrationPoints = {"foreignobject", "desc", "title", "mi", "mo", "mn", "ms", "mtext",
                                            "annotation-xml"};
    // Only a foreign element can be an integration point; its children are read as HTML again (see
    // `inForeign` in start).
    const bool integrationPoint = foreign && integrationPoints.count(name) > 0;
    const std::uint8_t flags = HtmlTreeModel::flagsFor(name, foreign, integrationPoint);
    _open.push_back({name, flags, foreign, integrationPoint});
    ++_counts[name];
    for (int bit = 0; bit < 8; ++bit)
        _flagCounts[bit] += (flags >> bit) & 1;
    // Only non-foreign table parts count. pop subtracts with the same test, so the count never
    // drifts.
    _tableContext += !foreign && isTableContext(name);
}

void DeepNest::pop()
{
    const Element &e = _open.back();
    // A name is erased at zero, so the map holds only names that are open.
    if (--_counts[e.name] == 0)
        _counts.erase(e.name);
    for (int bit = 0; bit < 8; ++bit)
        _flagCounts[bit] -= (e.flags >> bit) & 1;
    _tableContext -= !e.foreign && isTableContext(e.name);
    _open.pop_back();
}

void DeepNest::popThrough(const std::string &name)
{
    // Counts make this cheap to ask first: each element is popped once.
    if (count(name) == 0)
        return;
    // Since `count(name)` is above zero, the loop reaches a match before the stack empties.
    while (!_open.empty()) {
        const bool match = _open.back().name == name;
        pop();
        if (match)
            return;
    }
}

void DeepNest::clear()
{
    _open.clear();
    _counts.clear();
    std::fill(std::begin(_flagCounts), std::end(_flagCounts), 0);
    _tableContext = 0;
}

DeepNest::Action DeepNest::start(const HtmlTag &tag, HtmlTreeModel &model)
{
    const std::string &name = tag.name;
    if (HtmlTreeModel::isTablePart(name)) {
        // A cell or row of an allowed table closes the deep elements inside
        // the open cell, as long as none of them is a table of its own.
        if (active() && _tableContext == 0 && model.inTable()) {
            clear();
            return Action::Pass;
        }
    }
    if (name == "plaintext")
        return Action::DropRest;
    if (isRawText(name))
        return Action::DropRawText;
    // The new element is foreign if it starts svg or math, or sits in a foreign parent that is not
    // an integration point.
    const bool inForeign = active() && _open.back().foreign && !_open.back().integrationPoint;
    const bool foreign = name == "svg" || name == "math" || inForeign;
    // None of these leaves an open element for a later end tag to close, so nothing is pushed.
    if (isVoid(name) || (foreign && tag.selfClosing) || name == "html" || name == "body")
        return Action::Drop;
    if (closesParagraph(name))
        popThrough("p");
    if (name == "li") {
        popThrough("li");
    } else if (name == "dd" || name == "dt") {
        // A dd or dt start closes an open dd if there is one, else the topmost dt. With only a dt
        // open, `count("dd")` is 0, so "dt" is popped.
        popThrough(count("dd") > 0 ? "dd" : "dt");
    } else if (isHeading(name) && active() && (_open.back().flags & Heading)) {
        pop();
    } else if ((name == "option" || name == "optgroup") && active() && _open.back().name == "option") {
        pop();
    }
    push(name, foreign);
    return Action::Drop;
}

DeepNest::Action DeepNest::end(const HtmlTag &tag, HtmlTreeModel &model)
{
    const std::string &name = tag.name;
    if (name == "html" || name == "body")
        return Action::Drop;
    if (count(name) > 0) {
        popThrough(name);
        return Action::Drop;
    }
    // No deep element of this name: the end tag reaches the allowed tree
    // unless a deep element stops its search there first.
    Scope scope = Scope::Default;
    // An end tag with a scope stops at that scope's boundary flags; any other end tag stops at any
    // special deep element.
    const bool stopped = HtmlTreeModel::scopeOfEndTag(name, scope) ? hasAny(boundaryFlags(scope)) : hasAny(Special);
    // The tag is dropped if a deep element stops it first, or if the model finds no allowed
    // element it would close.
    if (stopped || !model.endTagCloses(tag))
        return Action::Drop;
    // It closes an allowed element, and every deep element above it.
    clear();
    return Action::Pass;
}

} // namespace veltrano::content::html_model
