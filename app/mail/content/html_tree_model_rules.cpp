// The insertion-mode rules of the tree model: what each start and end tag
// does to the stack in body, table, select, column group, cell and caption.
#include "mail/content/html_tree_model.h"

#include <algorithm>

namespace veltrano::content::html_model {

// Handles start tags in the Table, TableBody and Row modes; any other mode reaching here takes the
// Table branch. Tags that imply a missing level (td in a bare table, td in a section) push that
// level and re-dispatch through htmlStart with the mode of the new current node, so `<table><td>`
// leaves table, tbody, tr and td open. Tags that no branch claims fall through to the shared table
// rules and, last, to bodyStart.
void HtmlTreeModel::tableStart(const HtmlTag &tag, Mode mode)
{
    static const Names tableContext = {"table", "template", "html"};
    static const Names bodyContext = {"tbody", "tfoot", "thead", "template", "html"};
    static const Names rowContext = {"tr", "template", "html"};
    static const Names sections = {"tbody", "tfoot", "thead"};
    const std::string_view n = tag.name;
    if (mode == Mode::Row) {
        if (n == "td" || n == "th") {
            clearToContext(rowContext);
            // The marker keeps formatting elements opened before the cell from being reconstructed
            // inside it; clearToLastMarker removes it when the cell closes.
            insertMarker();
            return push(tag.name);
        }
        if (n == "caption" || n == "col" || n == "colgroup" || sections.count(n) || n == "tr") {
            // Without a tr in table scope the tag is ignored, which also stops the re-dispatch
            // below from looping.
            if (!inScope("tr", Scope::Table))
                return;
            clearToContext(rowContext);
            // Pops the tr itself, so the re-dispatch runs under the section's mode.
            pop();
            return htmlStart(tag, currentMode());
        }
    } else if (mode == Mode::TableBody) {
        if (n == "tr") {
            clearToContext(bodyContext);
            return push(tag.name);
        }
        if (n == "td" || n == "th") {
            clearToContext(bodyContext);
            push("tr");
            return htmlStart(tag, currentMode());
        }
        if (n == "caption" || n == "col" || n == "colgroup" || sections.count(n)) {
            // Any one of the three sections in table scope is enough; with none the tag is
            // dropped.
            if (!inScope("tbody", Scope::Table) && !inScope("thead", Scope::Table)
                && !inScope("tfoot", Scope::Table))
                return;
            clearToContext(bodyContext);
            pop();
            return htmlStart(tag, currentMode());
        }
    } else {
        if (n == "caption") {
            clearToContext(tableContext);
            insertMarker();
            return push(tag.name);
        }
        if (n == "colgroup") {
            clearToContext(tableContext);
            return push(tag.name);
        }
        if (n == "col") {
            clearToContext(tableContext);
            // col is void, so only the implied colgroup adds a stack entry; the col itself never
            // stays open.
            return push("colgroup");
        }
        if (sections.count(n)) {
            clearToContext(tableContext);
            return push(tag.name);
        }
        if (n == "td" || n == "th" || n == "tr") {
            clearToContext(tableContext);
            // The tbody is pushed before re-dispatch, so a tr or cell then goes through the
            // TableBody rules and is never left directly under the table.
            push("tbody");
            return htmlStart(tag, currentMode());
        }
    }
    if (n == "table") {
        // A nested table start tag closes the open table first, so `<table><table>` yields two
        // sibling tables, not a stack two tables deep.
        if (!inScope("table", Scope::Table))
            return;
        popUntil("table");
        return htmlStart(tag, currentMode());
    }
    if (n == "style" || n == "script" || n == "template")
        return headStart(tag);
    // input is void: at most the formatting elements are re-opened before it, nothing of its own
    // is pushed.
    if (n == "input")
        return reconstruct();
    if (n == "form") {
        // Counted against the element budget but never pushed: in a table the form is opened and
        // closed at once.
        ++_elements;
        return;
    }
    bodyStart(tag); // foster parented, with the body rules
}

// Start tags inside a select. Only option and optgroup are pushed here, and each first closes an
// option (and for optgroup an optgroup) on top, so they never nest in each other. A nested select
// closes the open one and is itself dropped; input, keygen and textarea close the select and are
// re-dispatched. Any tag not matched falls off the end and changes nothing.
void HtmlTreeModel::selectStart(const HtmlTag &tag, Mode mode)
{
    const std::string_view n = tag.name;
    static const Names tableTags = {"caption", "table", "tbody", "tfoot", "thead", "tr", "td", "th"};
    // Table tags leave the select entirely and are handled again by the mode of whatever is then
    // the current node.
    if (mode == Mode::SelectInTable && tableTags.count(n)) {
        popUntil("select");
        return htmlStart(tag, currentMode());
    }
    if (n == "option") {
        if (topIs("option"))
            pop();
        return push(tag.name);
    }
    if (n == "optgroup") {
        if (topIs("option"))
            pop();
        if (topIs("optgroup"))
            pop();
        return push(tag.name);
    }
    if (n == "select") {
        if (inSelectScope())
            popUntil("select");
        return;
    }
    if (n == "input" || n == "keygen" || n == "textarea") {
        if (!inSelectScope())
            return;
        popUntil("select");
        return htmlStart(tag, currentMode());
    }
    if (n == "script" || n == "template")
        headStart(tag);
}

// The closing step shared by li, dd and dt start tags. It walks down from the current node: the
// first HTML element with one of the names is closed, with implied end tags generated short of its
// own name, and popped with all above it. A special element other than address, div or p ends the
// walk with nothing closed, so an li inside a nested table or button does not close the outer li.
void HtmlTreeModel::listItemLoop(const Names &names)
{
    for (std::ptrdiff_t k = std::ptrdiff_t(_stack.size()) - 1; k >= 0; --k) {
        const OpenElement &e = _stack[size_t(k)];
        if (!e.foreign && names.count(e.name)) {
            // Copied because generateImpliedEndTags and popUntil change _stack, which would leave
            // the reference `e` dangling.
            const std::string name = e.name;
            generateImpliedEndTags(name);
            popUntil(name);
            return;
        }
        if (isSpecial(e) && e.name != "address" && e.name != "div" && e.name != "p")
            return;
    }
}

// Attributes of repeated html or body start tags merge into one set per root element; a name
// already present adds nothing, and overflow is set once the distinct names exceed maxAttributes.
void HtmlTreeModel::mergeRootAttributes(std::unordered_set<std::string> &names, const HtmlTag &tag)
{
    for (const auto &attribute : tag.attributes)
        names.insert(attribute.first);
    if (names.size() > size_t(_limits.maxAttributes))
        _overflow = true;
}

// Start tags under the body rules, in the order those rules test them: ignored and void head tags
// first, then raw text elements, which count one element and ask the tokenizer to skip their
// content, then block, list, formatting and other elements. Every branch that pushes reconstructs
// or closes a paragraph first where the rules require it, so the stack grows by at most the
// re-opened formatting elements plus one.
void HtmlTreeModel::bodyStart(const HtmlTag &tag)
{
    static const Names closesParagraph = {
        "address", "article", "aside", "blockquote", "center", "details", "dialog", "dir", "div", "dl",
        "fieldset", "figcaption", "figure", "footer", "header", "hgroup", "main", "menu", "nav", "ol", "p",
        "search", "section", "summary", "ul", "pre", "listing", "form"};
    static const Names voidInHead = {"base", "basefont", "bgsound", "link", "meta", "param", "source", "track"};
    static const Names voidReconstruct = {"area", "br", "embed", "img", "image", "keygen", "wbr", "input"};
    static const Names ignored = {"caption", "col", "colgroup", "frame", "head", "tbody", "td", "tfoot", "th",
                                  "thead", "tr", "frameset"};
    static const Names rawText = {"noframes", "style", "script", "iframe", "noembed"};
    const std::string_view n = tag.name;
    if (n == "html")
        return mergeRootAttributes(_htmlAttributes, tag);
    if (n == "body")
        return mergeRootAttributes(_bodyAttributes, tag);
    if (ignored.count(n))
        return;
    if (voidInHead.count(n))
        return;
    if (n == "title" || n == "textarea") {
        ++_elements;
        return requestRawText(n);
    }
    if (rawText.count(n)) {
        ++_elements;
        return requestRawText(n);
    }
    if (n == "template")
        return headStart(tag);
    if (closesParagraph.count(n)) {
        closeParagraph();
        return push(tag.name);
    }
    if (isHeading(n)) {
        closeParagraph();
        // A heading directly on top is closed first, so `<h1><h2>` yields siblings; a heading
        // further down is left open.
        if (top() && (top()->flags & Heading))
            pop();
        return push(tag.name);
    }
    if (n == "li") {
        listItemLoop({"li"});
        closeParagraph();
        return push(tag.name);
    }
    if (n == "dd" || n == "dt") {
        listItemLoop({"dd", "dt"});
        closeParagraph();
        return push(tag.name);
    }
    if (n == "plaintext") {
        closeParagraph();
        push(tag.name);
        // Once set, the caller treats the rest of the input as text, so this element is the last
        // one pushed.
        _plaintext = true;
        return;
    }
    if (n == "button") {
        // A nested button closes the open one, so buttons never stack on each other.
        if (inScope("button")) {
            generateImpliedEndTags();
            popUntil("button");
        }
        reconstruct();
        return push(tag.name);
    }
    if (n == "a") {
        // An "a" still in the formatting list is closed by the adoption agency first. Its id is
        // taken before that call because the agency can move or drop entries, so the leftover
        // entry is then found by id, not by index, and removed from both the list and the stack.
        if (const std::ptrdiff_t existing = lastFormatting("a"); existing >= 0) {
            const std::int64_t id = _formatting[size_t(existing)].id;
            adoptionAgency(tag);
            if (const std::ptrdiff_t at = formattingIndex(id); at >= 0)
                _formatting.erase(_formatting.begin() + at);
            if (const std::ptrdiff_t at = stackIndex(id); at >= 0)
                eraseFromStack(size_t(at));
        }
        reconstruct();
        return pushFormatting(tag);
    }
    if (n == "nobr") {
        reconstruct();
        if (inScope("nobr")) {
            adoptionAgency(tag);
            reconstruct();
        }
        return pushFormatting(tag);
    }
    if (formattingElements().count(n)) {
        reconstruct();
        return pushFormatting(tag);
    }
    if (n == "applet" || n == "marquee" || n == "object") {
        reconstruct();
        push(tag.name);
        // The marker bounds reconstruction: formatting elements opened outside this element are
        // not re-opened inside it.
        return insertMarker();
    }
    if (n == "table")
        return push(tag.name); // no paragraph closed: messages are mostly in quirks mode
    if (voidReconstruct.count(n))
        return reconstruct();
    // hr is void: the paragraph is closed and nothing is pushed.
    if (n == "hr")
        return closeParagraph();
    if (n == "xmp") {
        closeParagraph();
        reconstruct();
        ++_elements;
        return requestRawText(n);
    }
    if (n == "select") {
        reconstruct();
        return push(tag.name);
    }
    if (n == "optgroup" || n == "option") {
        if (topIs("option"))
            pop();
        reconstruct();
        return push(tag.name);
    }
    if (n == "rb" || n == "rtc" || n == "rp" || n == "rt") {
        if (inScope("ruby"))
            generateImpliedEndTags(n == "rp" || n == "rt" ? "rtc" : "");
        return push(tag.name);
    }
    if (n == "math" || n == "svg") {
        reconstruct();
        // A self-closing math or svg opens nothing; otherwise the pushed element starts foreign
        // content.
        if (!tag.selfClosing)
            push(tag.name, true);
        return;
    }
    reconstruct();
    push(tag.name);
}

// End tags by insertion mode. Several cases first close the element that the mode stands for
// (select, cell, caption, colgroup) and then call htmlEnd again with the new current mode; each
// such call follows at least one pop, so the recursion ends. End tags that no mode claims go to
// bodyEnd.
void HtmlTreeModel::htmlEnd(const HtmlTag &tag, Mode mode)
{
    const std::string_view n = tag.name;
    static const Names tableParts = {"table", "tbody", "tfoot", "thead", "tr"};
    static const Names sections = {"tbody", "tfoot", "thead"};
    static const Names ignoredInTable = {"body", "caption", "col", "colgroup", "html", "td", "th"};
    switch (mode) {
    case Mode::Select:
    case Mode::SelectInTable:
        if (mode == Mode::SelectInTable && (tableParts.count(n) || n == "caption" || n == "td" || n == "th")) {
            if (inScope(n, Scope::Table)) {
                popUntil("select");
                htmlEnd(tag, currentMode());
            }
            return;
        }
        if (n == "optgroup") {
            // An option directly above an optgroup is popped so that `</optgroup>` can then close
            // the optgroup; an option anywhere else keeps it open.
            if (topIs("option") && _stack.size() > 1 && _stack[_stack.size() - 2].name == "optgroup")
                pop();
            if (topIs("optgroup"))
                pop();
        } else if (n == "option") {
            if (topIs("option"))
                pop();
        } else if (n == "select") {
            if (inSelectScope())
                popUntil("select");
        } else if (n == "template") {
            bodyEnd(tag);
        }
        return;
    case Mode::Table:
    case Mode::TableBody:
    case Mode::Row:
        if (n == "tr") {
            // A tr end tag only closes a row in Row mode; in Table or TableBody it is ignored.
            if (mode == Mode::Row && inScope("tr", Scope::Table)) {
                clearToContext({"tr", "template", "html"});
                pop();
            }
            return;
        }
        if (sections.count(n)) {
            if (!inScope(n, Scope::Table))
                return;
            // From inside a row the tr closes first, then the section.
            if (mode == Mode::Row) {
                clearToContext({"tr", "template", "html"});
                pop();
            }
            clearToContext({"tbody", "tfoot", "thead", "template", "html"});
            // The section is popped only when the context search ended on an element other than a
            // template.
            if (!_stack.empty() && _stack.back().name != "template")
                pop();
            return;
        }
        if (n == "table") {
            if (inScope("table", Scope::Table))
                popUntil("table");
            return;
        }
        if (ignoredInTable.count(n))
            return;
        return bodyEnd(tag);
    case Mode::ColumnGroup:
        if (n == "colgroup") {
            if (topIs("colgroup"))
                pop();
            return;
        }
        if (n == "col")
            return;
        // Any other end tag closes an open colgroup and is handled again in the table's mode.
        if (topIs("colgroup")) {
            pop();
            return htmlEnd(tag, currentMode());
        }
        return bodyEnd(tag);
    case Mode::Cell:
        if (n == "td" || n == "th") {
            if (inScope(n, Scope::Table)) {
                generateImpliedEndTags();
                popUntil(n);
                clearToLastMarker();
            }
            return;
        }
        if (tableParts.count(n)) {
            if (inScope(n, Scope::Table)) {
                // closeCell closes the cell so the row, section or table end tag is then handled
                // by the mode beneath it.
                closeCell();
                htmlEnd(tag, currentMode());
            }
            return;
        }
        if (n == "body" || n == "caption" || n == "col" || n == "colgroup" || n == "html")
            return;
        return bodyEnd(tag);
    case Mode::Caption:
        if (n == "caption" || n == "table") {
            if (inScope("caption", Scope::Table)) {
                closeCaption();
                // `</table>` inside a caption closes the caption and then the table.
                if (n == "table")
                    htmlEnd(tag, currentMode());
            }
            return;
        }
        if (n == "body" || n == "col" || n == "colgroup" || n == "html" || n == "td" || n == "th"
            || sections.count(n) || n == "tr")
            return;
        return bodyEnd(tag);
    case Mode::Body:
    case Mode::Foreign: return bodyEnd(tag);
    }
}

// Any end tag without its own rule: walking down from the current node, the first HTML element of
// that name is closed with everything above it, after implied end tags short of that name. Meeting
// a special element first ignores the tag. For example, with stack [div, foo, bar] and `</foo>`,
// bar is not special, foo is found at 1 and popTo(1) leaves [div].
void HtmlTreeModel::anyOtherEndTag(std::string_view name)
{
    for (std::ptrdiff_t k = std::ptrdiff_t(_stack.size()) - 1; k >= 0; --k) {
        const OpenElement &e = _stack[size_t(k)];
        if (!e.foreign && e.name == name) {
            generateImpliedEndTags(name);
            popTo(size_t(k));
            return;
        }
        if (isSpecial(e))
            return;
    }
}

// End tags under the body rules. Each element kind is looked up in the scope its rule names, and
// the tag is ignored when the element is not found there, except `</p>`, which always counts.
void HtmlTreeModel::bodyEnd(const HtmlTag &tag)
{
    static const Names blocks = {
        "address", "article", "aside", "blockquote", "button", "center", "details", "dialog", "dir", "div",
        "dl", "fieldset", "figcaption", "figure", "footer", "header", "hgroup", "listing", "main", "menu",
        "nav", "ol", "pre", "search", "section", "summary", "ul"};
    const std::string_view n = tag.name;
    if (n == "body" || n == "html")
        return;
    if (n == "template") {
        if (!inScope("template", Scope::Table))
            return;
        generateImpliedEndTags();
        popUntil("template");
        return clearToLastMarker();
    }
    if (blocks.count(n)) {
        if (inScope(n)) {
            generateImpliedEndTags();
            popUntil(n);
        }
        return;
    }
    if (n == "form") {
        if (!inScope("form"))
            return;
        generateImpliedEndTags();
        // Only the nearest HTML form is taken out of the stack by index; elements opened inside it
        // stay open.
        for (std::ptrdiff_t k = std::ptrdiff_t(_stack.size()) - 1; k >= 0; --k) {
            if (!_stack[size_t(k)].foreign && _stack[size_t(k)].name == "form") {
                eraseFromStack(size_t(k));
                break;
            }
        }
        return;
    }
    if (n == "p") {
        if (!inScope("p", Scope::Button)) {
            // Without a p in button scope, `</p>` counts as one element and changes no stack.
            ++_elements; // an empty paragraph is made and closed
            return;
        }
        generateImpliedEndTags("p");
        return popUntil("p");
    }
    if (n == "li") {
        if (inScope("li", Scope::ListItem)) {
            generateImpliedEndTags("li");
            popUntil("li");
        }
        return;
    }
    if (n == "dd" || n == "dt") {
        if (inScope(n)) {
            generateImpliedEndTags(n);
            popUntil(n);
        }
        return;
    }
    if (isHeading(n)) {
        // Any heading in scope is enough, and the loop below pops down to the first heading of any
        // level, so `</h2>` closes an open h1.
        if (!(inScope("h1") || inScope("h2") || inScope("h3") || inScope("h4") || inScope("h5")
              || inScope("h6")))
            return;
        generateImpliedEndTags();
        while (!_stack.empty()) {
            const bool heading = _stack.back().flags & Heading;
            pop();
            if (heading)
                return;
        }
        return;
    }
    if (formattingElements().count(n))
        return adoptionAgency(tag);
    if (n == "applet" || n == "marquee" || n == "object") {
        if (inScope(n)) {
            generateImpliedEndTags();
            popUntil(n);
            clearToLastMarker();
        }
        return;
    }
    // `</br>` acts like a br start tag: formatting elements are re-opened and nothing is pushed.
    if (n == "br")
        return reconstruct();
    anyOtherEndTag(n);
}

} // namespace veltrano::content::html_model
