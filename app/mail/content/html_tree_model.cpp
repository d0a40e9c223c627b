/*
 * Tracks a simplified HTML tree-construction state using element names only. It keeps a stack of
 * open elements, each with an insertion mode and scope flags, and a list of active formatting
 * elements linked to the stack by numeric ids. startTag, endTag and characters are the entry
 * points: each charges an estimated amount of work, and push sets _overflow once the depth or
 * element limit is passed. After that, start and end tags change nothing. Closing a formatting
 * element only marks its entry closed, so reconstruct can later reopen it with a fresh id, while
 * adoptionAgency reorders both lists.
 */
#include "mail/content/html_tree_model.h"

#include <algorithm>

namespace veltrano::content::html_model {

using Names = std::unordered_set<std::string_view>;

char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

const Names &specialElements()
{
    // A superset of the special category: treating more elements as special
    // stops end tags earlier, which only keeps the model deeper.
    static const Names names = {
        "address", "applet", "area", "article", "aside", "base", "basefont", "bgsound", "blockquote", "body",
        "br", "button", "caption", "center", "col", "colgroup", "dd", "details", "dialog", "dir", "div", "dl",
        "dt", "embed", "fieldset", "figcaption", "figure", "footer", "form", "frame", "frameset", "h1", "h2",
        "h3", "h4", "h5", "h6", "head", "header", "hgroup", "hr", "html", "iframe", "img", "image", "input",
        "keygen", "li", "link", "listing", "main", "marquee", "menu", "menuitem", "meta", "nav", "noembed",
        "noframes", "noscript", "object", "ol", "p", "param", "plaintext", "pre", "script", "search",
        "section", "select", "source", "style", "summary", "table", "tbody", "td", "template", "textarea",
        "tfoot", "th", "thead", "title", "tr", "track", "ul", "wbr", "xmp"};
    return names;
}

// Foreign elements with these names accept HTML content. push gives them the HTML mode beneath
// instead of Foreign, and flagsFor makes them special scope boundaries.
const Names &integrationPoints()
{
    static const Names names = {"foreignobject", "desc", "title", "mi", "mo", "mn", "ms", "mtext", "annotation-xml"};
    return names;
}

const Names &formattingElements()
{
    static const Names names = {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike",
                                "strong", "tt", "u"};
    return names;
}

// Start tags that, when met inside foreign content, pop back out to the HTML rules. font joins
// them only when it has a color, face or size attribute (see htmlOrForeignStart).
const Names &foreignBreakouts()
{
    static const Names names = {"b", "big", "blockquote", "body", "br", "center", "code", "dd", "div", "dl",
                                "dt", "em", "embed", "h1", "h2", "h3", "h4", "h5", "h6", "head", "hr", "i",
                                "img", "li", "listing", "menu", "meta", "nobr", "ol", "p", "pre", "ruby", "s",
                                "small", "span", "strong", "strike", "sub", "sup", "table", "tt", "u", "ul",
                                "var"};
    return names;
}

bool isHeading(std::string_view name)
{
    return name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
}

// Foreign elements carry flags only when they are integration points. For HTML names the flags
// combine: "table" gets Special, TableBoundary and ScopeBoundary; "p" gets Special and Implied;
// "h3" gets Special and Heading.
std::uint8_t HtmlTreeModel::flagsFor(const std::string &name, bool foreign, bool integrationPoint)
{
    if (foreign)
        return integrationPoint ? Special | ScopeBoundary : 0;
    static const Names implied = {"dd", "dt", "li", "option", "optgroup", "p", "rp", "rt"};
    const std::string_view n = name;
    std::uint8_t flags = 0;
    if (specialElements().count(n))
        flags |= Special;
    if (n == "html" || n == "table" || n == "template")
        flags |= TableBoundary | ScopeBoundary;
    if (n == "applet" || n == "caption" || n == "td" || n == "th" || n == "marquee" || n == "object")
        flags |= ScopeBoundary;
    if (n == "ol" || n == "ul")
        flags |= ListItemBoundary;
    if (n == "button")
        flags |= ButtonBoundary;
    if (implied.count(n))
        flags |= Implied;
    if (isHeading(n))
        flags |= Heading;
    return flags;
}

// Table scope stops only at html, table and template. List-item scope adds ol and ul to the
// default boundaries, and button scope adds button.
bool HtmlTreeModel::isBoundary(const OpenElement &e, Scope scope)
{
    switch (scope) {
    case Scope::Table: return e.flags & TableBoundary;
    case Scope::ListItem: return e.flags & (ScopeBoundary | ListItemBoundary);
    case Scope::Button: return e.flags & (ScopeBoundary | ButtonBoundary);
    case Scope::Default: return e.flags & ScopeBoundary;
    }
    return false;
}

// Walks from the top of the stack down. An HTML element with that name is a hit, and any boundary
// for the scope ends the search, foreign integration points included.
bool HtmlTreeModel::inScope(std::string_view name, Scope scope)
{
    for (auto it = _stack.rbegin(); it != _stack.rend(); ++it) {
        if (!it->foreign && it->name == name)
            return true;
        if (isBoundary(*it, scope))
            return false;
    }
    return false;
}

bool HtmlTreeModel::isTablePart(std::string_view name)
{
    static const Names parts = {"caption", "col", "colgroup", "tbody", "td", "tfoot", "th", "thead", "tr"};
    return parts.count(name) > 0;
}

// True when the tag would take the stack past maxDepth. It counts the closed formatting entries
// that reconstruct would reopen, plus three pushes for a table part, and uses the same +2
// allowance as push. Example: a stack of 10, maxDepth 14, and a "td" with two closed entries gives
// 10 + 2 + 3 + 2 = 17 > 14.
bool HtmlTreeModel::mayPassDepth(const HtmlTag &tag) const
{
    // Closed formatting elements after the last marker are re-opened first.
    std::int64_t reopened = 0;
    for (auto it = _formatting.rbegin(); it != _formatting.rend() && !it->marker && !it->open; ++it)
        ++reopened;
    // A cell in a bare table implies its section and row.
    const std::int64_t pushes = (isTablePart(tag.name) ? 3 : 1) + reopened;
    return std::int64_t(_stack.size()) + 2 + pushes > _limits.maxDepth;
}

// Sets the scope an end tag is checked in and returns whether the name has such a check. p uses
// button scope, li uses list-item scope, table parts use table scope, and the listed block names
// and headings use the default scope.
bool HtmlTreeModel::scopeOfEndTag(std::string_view name, Scope &scope)
{
    static const Names defaultScope = {
        "address", "article", "aside", "blockquote", "button", "center", "details", "dialog", "dir", "div",
        "dl", "fieldset", "figcaption", "figure", "footer", "header", "hgroup", "listing", "main", "menu",
        "nav", "ol", "pre", "search", "section", "summary", "ul", "form", "dd", "dt", "applet", "marquee",
        "object"};
    scope = Scope::Default;
    if (name == "p")
        scope = Scope::Button;
    else if (name == "li")
        scope = Scope::ListItem;
    else if (name == "table" || name == "template" || isTablePart(name))
        scope = Scope::Table;
    else if (!defaultScope.count(name) && !isHeading(name))
        return false;
    return true;
}

// Predicts whether the end tag would close an element, without changing the stack. A heading end
// tag closes any open heading, so "</h2>" is true when an h4 is in scope.
bool HtmlTreeModel::endTagCloses(const HtmlTag &tag)
{
    const std::string_view n = tag.name;
    Scope scope = Scope::Default;
    if (scopeOfEndTag(n, scope)) {
        if (isHeading(n))
            return inScope("h1") || inScope("h2") || inScope("h3") || inScope("h4") || inScope("h5")
                || inScope("h6");
        return inScope(n, scope);
    }
    // A formatting name counts as closing whenever an entry with that name follows the last
    // marker; the stack is not consulted.
    if (formattingElements().count(n) && lastFormatting(n) >= 0)
        return true;
    // Any other end tag closes the nearest element of its name above the
    // first special element.
    for (auto it = _stack.rbegin(); it != _stack.rend(); ++it) {
        if (!it->foreign && it->name == n)
            return true;
        if (isSpecial(*it))
            return false;
    }
    return false;
}

// Only option and optgroup may lie between the top of the stack and a select. Anything else means
// no select is in select scope.
bool HtmlTreeModel::inSelectScope()
{
    for (auto it = _stack.rbegin(); it != _stack.rend(); ++it) {
        if (it->name == "select")
            return true;
        if (it->name != "optgroup" && it->name != "option")
            return false;
    }
    return false;
}

// Each element records the mode it opens (mode) and the nearest HTML mode (htmlMode) for use under
// foreign content. A select opened over a table, section, row, cell or caption mode becomes
// SelectInTable. Other elements inherit the mode below, falling back to htmlBelow when that mode
// is Foreign.
void HtmlTreeModel::push(const std::string &name, bool foreign, std::int64_t formattingId)
{
    const Mode below = currentMode();
    // An empty stack gives body mode as the HTML mode beneath.
    const Mode htmlBelow = _stack.empty() ? Mode::Body : _stack.back().htmlMode;
    OpenElement e{name, below, htmlBelow, foreign, false, 0, formattingId};
    if (foreign) {
        e.integrationPoint = integrationPoints().count(name) > 0;
        // Foreign elements keep htmlMode as htmlBelow from the initializer, so the HTML mode
        // survives any depth of foreign content.
        e.mode = e.integrationPoint ? htmlBelow : Mode::Foreign;
    } else {
        const std::string_view n = name;
        if (n == "td" || n == "th")
            e.mode = Mode::Cell;
        else if (n == "tr")
            e.mode = Mode::Row;
        else if (n == "tbody" || n == "thead" || n == "tfoot")
            e.mode = Mode::TableBody;
        else if (n == "caption")
            e.mode = Mode::Caption;
        else if (n == "colgroup")
            e.mode = Mode::ColumnGroup;
        else if (n == "table")
            e.mode = Mode::Table;
        else if (n == "select")
            e.mode = (below == Mode::Table || below == Mode::TableBody || below == Mode::Row
                      || below == Mode::Cell || below == Mode::Caption)
                ? Mode::SelectInTable
                : Mode::Select;
        else if (n == "template")
            e.mode = Mode::Body;
        else
            e.mode = below == Mode::Foreign ? htmlBelow : below;
        e.htmlMode = e.mode;
    }
    e.flags = flagsFor(e.name, foreign, e.integrationPoint);
    _stack.push_back(std::move(e));
    ++_elements;
    // Overflow is only flagged here. The element stays pushed, and callers stop once _overflow is
    // set.
    if (std::int64_t(_stack.size()) + 2 > _limits.maxDepth || _elements > _limits.maxElements)
        _overflow = true;
}

// Closing a formatting element leaves its entry in the list, marked closed, so reconstruct can
// reopen it later.
void HtmlTreeModel::pop()
{
    const std::int64_t id = _stack.back().formattingId;
    _stack.pop_back();
    if (id) {
        if (FormattingEntry *entry = formattingEntry(id))
            entry->open = false;
    }
}

// Pops through and including the nearest HTML element with that name. If there is none, the whole
// stack is popped.
void HtmlTreeModel::popUntil(std::string_view name)
{
    while (!_stack.empty()) {
        const bool match = !_stack.back().foreign && _stack.back().name == name;
        pop();
        if (match)
            return;
    }
}

void HtmlTreeModel::popTo(size_t size)
{
    while (_stack.size() > size)
        pop();
}

// Does the same bookkeeping as pop, but for an element removed from the middle of the stack.
// Indices above index shift down by one.
void HtmlTreeModel::eraseFromStack(size_t index)
{
    const std::int64_t id = _stack[index].formattingId;
    _stack.erase(_stack.begin() + std::ptrdiff_t(index));
    if (id) {
        if (FormattingEntry *entry = formattingEntry(id))
            entry->open = false;
    }
}

// Pops dd, dt, li, option, optgroup, p, rp and rt from the top, stopping at an element named
// except.
void HtmlTreeModel::generateImpliedEndTags(std::string_view except)
{
    while (!_stack.empty() && (_stack.back().flags & Implied) && _stack.back().name != except)
        pop();
}

void HtmlTreeModel::closeParagraph()
{
    if (inScope("p", Scope::Button)) {
        generateImpliedEndTags("p");
        popUntil("p");
    }
}

// Unlike lastFormatting, this lookup crosses markers and searches the whole list by id.
FormattingEntry *HtmlTreeModel::formattingEntry(std::int64_t id)
{
    for (auto it = _formatting.rbegin(); it != _formatting.rend(); ++it) {
        if (!it->marker && it->id == id)
            return &*it;
    }
    return nullptr;
}

std::ptrdiff_t HtmlTreeModel::formattingIndex(std::int64_t id) const
{
    for (std::ptrdiff_t i = std::ptrdiff_t(_formatting.size()) - 1; i >= 0; --i) {
        if (!_formatting[size_t(i)].marker && _formatting[size_t(i)].id == id)
            return i;
    }
    return -1;
}

// Returns the highest stack position holding that formatting id, or -1 once the element has been
// popped.
std::ptrdiff_t HtmlTreeModel::stackIndex(std::int64_t formattingId) const
{
    for (std::ptrdiff_t i = std::ptrdiff_t(_stack.size()) - 1; i >= 0; --i) {
        if (_stack[size_t(i)].formattingId == formattingId)
            return i;
    }
    return -1;
}

// Stops at the last marker, so entries before it are never found by name.
std::ptrdiff_t HtmlTreeModel::lastFormatting(std::string_view name) const
{
    for (std::ptrdiff_t i = std::ptrdiff_t(_formatting.size()) - 1; i >= 0; --i) {
        const FormattingEntry &e = _formatting[size_t(i)];
        if (e.marker)
            return -1;
        if (e.name == name)
            return i;
    }
    return -1;
}

// Removes entries from the end up to and including the last marker. Without a marker the list is
// emptied.
void HtmlTreeModel::clearToLastMarker()
{
    while (!_formatting.empty()) {
        const bool marker = _formatting.back().marker;
        _formatting.pop_back();
        if (marker)
            return;
    }
}

// Reopens the trailing run of closed entries that follows the last marker or open entry, oldest
// first. Each gets a fresh id linking it to its new stack element.
void HtmlTreeModel::reconstruct()
{
    if (_formatting.empty() || _formatting.back().marker || _formatting.back().open)
        return;
    size_t i = _formatting.size() - 1;
    while (i > 0 && !_formatting[i - 1].marker && !_formatting[i - 1].open)
        --i;
    // The parser looks every entry up in its stack of open elements.
    const auto reopened = std::int64_t(_formatting.size() - i);
    // Charges one stack search per reopened entry plus one. With a stack of 5 and 2 entries to
    // reopen, that is 3 × 8 = 24 units.
    _work += (reopened + 1) * (std::int64_t(_stack.size()) + reopened + 1);
    // Once push flags overflow, the remaining entries stay closed with their old ids.
    for (; i < _formatting.size() && !_overflow; ++i) {
        const std::int64_t id = _nextId++;
        _formatting[i].id = id;
        _formatting[i].open = true;
        push(_formatting[i].name, false, id);
    }
}

// Entries are keyed by name plus sorted name=value pairs joined with NUL, so attribute order does
// not change the key.
void HtmlTreeModel::pushFormatting(const HtmlTag &tag)
{
    auto attributes = tag.attributes;
    std::sort(attributes.begin(), attributes.end());
    std::string key = tag.name;
    for (const auto &[name, value] : attributes) {
        key += '\0';
        key += name;
        key += '=';
        key += value;
    }
    // Noah's Ark: at most three identical entries after the last marker.
    int same = 0;
    std::ptrdiff_t earliest = -1;
    for (std::ptrdiff_t i = std::ptrdiff_t(_formatting.size()) - 1; i >= 0; --i) {
        const FormattingEntry &e = _formatting[size_t(i)];
        if (e.marker)
            break;
        if (e.key == key) {
            ++same;
            earliest = i;
        }
    }
    // Example: a fourth "<b>" with no attributes, while three such entries follow the last marker,
    // removes the earliest of them before adding its own.
    if (same >= 3)
        _formatting.erase(_formatting.begin() + earliest);
    const std::int64_t id = _nextId++;
    _formatting.push_back(FormattingEntry{false, tag.name, std::move(key), id, true});
    push(tag.name, false, id);
}

// The adoption agency algorithm (13.2.6.4.7), on names only.
void HtmlTreeModel::adoptionAgency(const HtmlTag &tag)
{
    const std::string &subject = tag.name;
    // A current node that has no formatting entry is simply popped.
    if (topIs(subject) && _stack.back().formattingId == 0) {
        pop();
        return;
    }
    // Runs at most eight rounds, each finding the formatting element and the furthest block again
    // from scratch.
    for (int outer = 0; outer < 8; ++outer) {
        const std::ptrdiff_t fi = lastFormatting(subject);
        // With no entry of this name after the last marker, the tag is handled like any other end
        // tag.
        if (fi < 0) {
            anyOtherEndTag(subject);
            return;
        }
        const std::int64_t feId = _formatting[size_t(fi)].id;
        const std::ptrdiff_t si = stackIndex(feId);
        // An entry whose element is no longer open is dropped, and nothing else happens.
        if (si < 0) {
            _formatting.erase(_formatting.begin() + fi);
            return;
        }
        // A default-scope boundary above the formatting element means it is out of scope, so the
        // tag is ignored.
        for (size_t k = _stack.size() - 1; k > size_t(si); --k) {
            if (isBoundary(_stack[k], Scope::Default))
                return;
        }
        // The furthest block is the lowest special element above the formatting element.
        std::ptrdiff_t fb = -1;
        for (size_t k = size_t(si) + 1; k < _stack.size(); ++k) {
            if (isSpecial(_stack[k])) {
                fb = std::ptrdiff_t(k);
                break;
            }
        }
        // Without a furthest block, popTo pops the formatting element and everything above it, and
        // its entry is removed.
        if (fb < 0) {
            popTo(size_t(si));
            if (const std::ptrdiff_t at = formattingIndex(feId); at >= 0)
                _formatting.erase(_formatting.begin() + at);
            return;
        }
        std::int64_t bookmarkAfter = 0; // 0: the formatting element's own place
        std::ptrdiff_t node = fb;
        std::ptrdiff_t lastNode = fb;
        // Walks down from the furthest block. Elements with no live entry are removed from the
        // stack, and from the fourth step on, so are elements that have one, along with their
        // entries. Any other element is re-identified as a clone and keeps its place.
        for (int inner = 1;; ++inner) {
            --node;
            if (node == si)
                break;
            std::ptrdiff_t entry = formattingIndex(_stack[size_t(node)].formattingId);
            // Id 0 means the element has no entry, so the lookup result is discarded for it.
            if (_stack[size_t(node)].formattingId == 0)
                entry = -1;
            if (inner > 3 && entry >= 0) {
                _formatting.erase(_formatting.begin() + entry);
                entry = -1;
            }
            if (entry < 0) {
                eraseFromStack(size_t(node));
                --fb;
                // Indices above the erased node shift down, so the furthest block and lastNode
                // move down with them.
                if (lastNode > node)
                    --lastNode;
                continue;
            }
            const std::int64_t cloneId = _nextId++;
            _formatting[size_t(entry)].id = cloneId;
            _stack[size_t(node)].formattingId = cloneId;
            ++_elements;
            // The bookmark follows the clone of the first element kept below the furthest block.
            if (lastNode == fb)
                bookmarkAfter = cloneId;
            lastNode = node;
        }
        const std::int64_t cloneId = _nextId++;
        ++_elements;
        const std::ptrdiff_t feAt = formattingIndex(feId);
        FormattingEntry clone = _formatting[size_t(feAt)];
        clone.id = cloneId;
        clone.open = true;
        // With no kept node, the clone replaces the original entry in place. Otherwise it moves to
        // just after the bookmark entry, or to the end if that entry is gone.
        if (bookmarkAfter == 0) {
            _formatting[size_t(feAt)] = std::move(clone);
        } else {
            _formatting.erase(_formatting.begin() + feAt);
            const std::ptrdiff_t after = formattingIndex(bookmarkAfter);
            _formatting.insert(_formatting.begin() + (after < 0 ? std::ptrdiff_t(_formatting.size()) : after + 1),
                               std::move(clone));
        }
        // The formatting element's clone leaves its old stack slot and goes directly above the
        // furthest block. fb drops by one first, because erasing si, which lies below it, shifts
        // it down.
        OpenElement moved = _stack[size_t(si)];
        moved.formattingId = cloneId;
        _stack.erase(_stack.begin() + si);
        --fb;
        _stack.insert(_stack.begin() + fb + 1, std::move(moved));
        if (_elements > _limits.maxElements)
            _overflow = true;
    }
}

// blank is true for white-space-only text. Body, cell and caption modes always reopen formatting
// elements; table, section and row modes reopen them only for other text.
void HtmlTreeModel::characters(bool blank)
{
    ++_work;
    const Mode mode = currentMode();
    if (mode == Mode::Body || mode == Mode::Cell || mode == Mode::Caption)
        reconstruct();
    else if (!blank && (mode == Mode::Table || mode == Mode::TableBody || mode == Mode::Row))
        reconstruct();
}

// Estimates the cost of a tag as one pass over both lists plus half the square of the attribute
// count. With 10 open elements, 2 entries and 4 attributes, that is 10 + 2 + 1 + 4 × 4 / 2 = 21.
void HtmlTreeModel::charge(const HtmlTag &tag)
{
    _work += std::int64_t(_stack.size() + _formatting.size()) + 1
        + std::int64_t(tag.attributeCount) * tag.attributeCount / 2;
    if (tag.attributeCount > _limits.maxAttributes)
        _overflow = true;
}

void HtmlTreeModel::startTag(const HtmlTag &tag)
{
    charge(tag);
    if (!_overflow)
        htmlOrForeignStart(tag);
}

void HtmlTreeModel::endTag(const HtmlTag &tag)
{
    charge(tag);
    if (_overflow)
        return;
    // In foreign content, an end tag closes the nearest foreign element whose ASCII-lowercased
    // name equals the tag's, along with everything above it. The search stops at the first HTML
    // element.
    if (currentMode() == Mode::Foreign) {
        for (std::ptrdiff_t k = std::ptrdiff_t(_stack.size()) - 1; k >= 0; --k) {
            const OpenElement &e = _stack[size_t(k)];
            if (!e.foreign)
                break;
            std::string lower;
            for (char c : e.name)
                lower.push_back(asciiLower(c));
            if (lower == tag.name) {
                popTo(size_t(k));
                return;
            }
        }
        if (_stack.empty() || _stack.back().foreign) {
            // No HTML element below the foreign ones matched: the parser
            // hands the token to the HTML rules of the mode beneath.
            htmlEnd(tag, _stack.empty() ? Mode::Body : _stack.back().htmlMode);
            return;
        }
    }
    htmlEnd(tag, currentMode());
}

void HtmlTreeModel::htmlOrForeignStart(const HtmlTag &tag)
{
    if (currentMode() != Mode::Foreign) {
        htmlStart(tag, currentMode());
        return;
    }
    const bool fontBreakout = tag.name == "font"
        && std::any_of(tag.attributes.begin(), tag.attributes.end(), [](const auto &a) {
               return a.first == "color" || a.first == "face" || a.first == "size";
           });
    if (foreignBreakouts().count(tag.name) || fontBreakout) {
        // Pops foreign elements until an integration point or HTML element is on top, then applies
        // the HTML rules of the mode found there.
        while (!_stack.empty() && _stack.back().foreign && !_stack.back().integrationPoint)
            pop();
        htmlStart(tag, currentMode());
        return;
    }
    // A self-closing foreign tag opens no element.
    if (!tag.selfClosing)
        push(tag.name, true);
}

// Dispatches by insertion mode. Branches that pop or close something and then call htmlStart again
// reprocess the same tag in the mode now on top. Each such step removes at least one element, so
// the recursion ends.
void HtmlTreeModel::htmlStart(const HtmlTag &tag, Mode mode)
{
    const std::string_view n = tag.name;
    static const Names tableParts = {"caption", "col", "colgroup", "tbody", "td", "tfoot", "th", "thead", "tr"};
    switch (mode) {
    case Mode::Select:
    case Mode::SelectInTable: return selectStart(tag, mode);
    case Mode::Table:
    case Mode::TableBody:
    case Mode::Row: return tableStart(tag, mode);
    case Mode::ColumnGroup:
        // col is void, so nothing is pushed.
        if (n == "col")
            return;
        if (n == "template")
            return headStart(tag);
        if (topIs("colgroup")) {
            pop();
            return htmlStart(tag, currentMode());
        }
        return bodyStart(tag);
    case Mode::Cell:
        // A table part inside a cell first closes the open td or th. With none in table scope, the
        // tag is ignored.
        if (tableParts.count(n)) {
            if (inScope("td", Scope::Table) || inScope("th", Scope::Table)) {
                closeCell();
                return htmlStart(tag, currentMode());
            }
            return;
        }
        return bodyStart(tag);
    case Mode::Caption:
        if (tableParts.count(n)) {
            if (inScope("caption", Scope::Table)) {
                closeCaption();
                return htmlStart(tag, currentMode());
            }
            return;
        }
        return bodyStart(tag);
    case Mode::Body:
    case Mode::Foreign: return bodyStart(tag);
    }
}

// template inserts a marker, so formatting entries before it are out of reach of lastFormatting
// and reconstruct. script, style and noframes ask for raw text, and other head tags push nothing.
void HtmlTreeModel::headStart(const HtmlTag &tag)
{
    if (tag.name == "template") {
        insertMarker();
        push(tag.name);
    } else if (tag.name == "script" || tag.name == "style" || tag.name == "noframes") {
        requestRawText(tag.name);
    }
}

// Pops through the nearest HTML td or th, then drops formatting entries back to the last marker.
void HtmlTreeModel::closeCell()
{
    generateImpliedEndTags();
    while (!_stack.empty()) {
        const bool cell = !_stack.back().foreign && (_stack.back().name == "td" || _stack.back().name == "th");
        pop();
        if (cell)
            break;
    }
    clearToLastMarker();
}

void HtmlTreeModel::closeCaption()
{
    generateImpliedEndTags();
    popUntil("caption");
    clearToLastMarker();
}

// Pops until an HTML element named in stops is on top. If there is none, the stack is emptied.
void HtmlTreeModel::clearToContext(const Names &stops)
{
    while (!_stack.empty() && !(!_stack.back().foreign && stops.count(_stack.back().name)))
        pop();
}

} // namespace veltrano::content::html_model
