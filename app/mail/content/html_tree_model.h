#pragma once
// A model of the HTML tree construction stage (HTML Living Standard 13.2.6)
// that follows only what decides depth and the parser's work: the stack of
// open elements by name, the list of active formatting elements with its
// markers, the Noah's Ark clause and the adoption agency algorithm, implied
// table sections, select and foreign content. The nesting guard feeds it the
// tokens of a document.
//
// Where the model cannot tell what the parser does, it keeps the deeper
// stack: more elements count as special and as scope boundaries than the
// standard lists, and paragraphs are not closed by tables (quirks mode).

#include "mail/content/html_nesting_guard.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace veltrano::content::html_model {

// Insertion modes as far as the model needs them (HTML Living Standard 13.2.4.1).
enum class Mode : std::uint8_t { Body, Table, TableBody, Row, Cell, Caption, ColumnGroup, Select, SelectInTable, Foreign };

enum class Scope { Default, ListItem, Button, Table };

struct HtmlTag {
    std::string name; // ASCII lower case
    std::vector<std::pair<std::string, std::string>> attributes; // first occurrence of each name
    int attributeCount = 0;
    bool end = false;
    bool selfClosing = false;
};

// Properties of an open element, fixed when it is pushed so that the scans
// of the stack stay cheap.
enum ElementFlag : std::uint8_t {
    Special = 1,
    ScopeBoundary = 2, // ends the default, list item and button scopes
    ListItemBoundary = 4, // ol, ul
    ButtonBoundary = 8, // button
    TableBoundary = 16, // html, table, template
    Implied = 32, // closed by "generate implied end tags"
    Heading = 64,
};

struct OpenElement {
    std::string name;
    Mode mode; // the insertion mode while this element is the current node
    Mode htmlMode; // the HTML mode beneath foreign content
    bool foreign = false;
    bool integrationPoint = false;
    std::uint8_t flags = 0;
    std::int64_t formattingId = 0; // its entry in the active formatting list, 0 for none
};

struct FormattingEntry {
    bool marker = false;
    std::string name;
    std::string key; // name and sorted attributes, for the Noah's Ark clause
    std::int64_t id = 0;
    bool open = false;
};

bool isHeading(std::string_view name);
const std::unordered_set<std::string_view> &formattingElements();
char asciiLower(char c);

class HtmlTreeModel {
public:
    explicit HtmlTreeModel(const HtmlNestingLimits &limits) : _limits(limits) {}

    void startTag(const HtmlTag &tag);
    void endTag(const HtmlTag &tag);
    // A run of character tokens; `blank` when all of them are white space.
    void characters(bool blank);

    // A limit was passed by the last token.
    bool overflow() const { return _overflow; }
    // The budgets are spent: no further token may be parsed.
    bool exhausted() const { return _work > _limits.maxWork || _elements > _limits.maxElements; }
    // A "plaintext" element makes the rest of the input text.
    bool plaintext() const { return _plaintext; }
    // The element whose raw text (or RCDATA) the tokenizer must skip next, or "".
    std::string takeRawText() { return std::exchange(_rawText, std::string()); }

    // Whether this start tag could open an element deeper than the depth
    // limit: the tag itself, the table sections it implies, and the
    // formatting elements re-opened before it.
    bool mayPassDepth(const HtmlTag &tag) const;
    // Whether an end tag would close an open element rather than be ignored
    // (body rules; other modes close no less).
    bool endTagCloses(const HtmlTag &tag);
    // A table is open in table scope: cells, rows and sections act on it.
    bool inTable() { return inScope("table", Scope::Table); }

    static std::uint8_t flagsFor(const std::string &name, bool foreign, bool integrationPoint);
    static bool isTablePart(std::string_view name);
    // The scope in which an end tag looks for its element ("has an element
    // in scope"), or false for end tags that search the stack up to the
    // first special element instead.
    static bool scopeOfEndTag(std::string_view name, Scope &scope);

private:
    using Names = std::unordered_set<std::string_view>;

    Mode currentMode() const { return _stack.empty() ? Mode::Body : _stack.back().mode; }
    const OpenElement *top() const { return _stack.empty() ? nullptr : &_stack.back(); }
    bool topIs(std::string_view name) const { return top() && !top()->foreign && top()->name == name; }
    static bool isSpecial(const OpenElement &e) { return e.flags & Special; }
    void insertMarker() { _formatting.push_back(FormattingEntry{true, {}, {}, 0, false}); }
    void requestRawText(std::string_view name) { _rawText = std::string(name); }

    static bool isBoundary(const OpenElement &e, Scope scope);
    bool inScope(std::string_view name, Scope scope = Scope::Default);
    bool inSelectScope();
    void push(const std::string &name, bool foreign = false, std::int64_t formattingId = 0);
    void pop();
    void popUntil(std::string_view name);
    void popTo(size_t size);
    void eraseFromStack(size_t index);
    void generateImpliedEndTags(std::string_view except = {});
    void closeParagraph();
    FormattingEntry *formattingEntry(std::int64_t id);
    std::ptrdiff_t formattingIndex(std::int64_t id) const;
    std::ptrdiff_t stackIndex(std::int64_t formattingId) const;
    std::ptrdiff_t lastFormatting(std::string_view name) const;
    void clearToLastMarker();
    void reconstruct();
    void pushFormatting(const HtmlTag &tag);
    // The adoption agency algorithm (13.2.6.4.7), on names only.
    void adoptionAgency(const HtmlTag &tag);
    void charge(const HtmlTag &tag);
    void htmlOrForeignStart(const HtmlTag &tag);
    void htmlStart(const HtmlTag &tag, Mode mode);
    void headStart(const HtmlTag &tag);
    void closeCell();
    void closeCaption();
    void clearToContext(const Names &stops);
    void tableStart(const HtmlTag &tag, Mode mode);
    void selectStart(const HtmlTag &tag, Mode mode);
    void listItemLoop(const Names &names);
    void mergeRootAttributes(std::unordered_set<std::string> &names, const HtmlTag &tag);
    void bodyStart(const HtmlTag &tag);
    void htmlEnd(const HtmlTag &tag, Mode mode);
    void anyOtherEndTag(std::string_view name);
    void bodyEnd(const HtmlTag &tag);

    const HtmlNestingLimits &_limits;
    std::vector<OpenElement> _stack; // below html and body
    std::vector<FormattingEntry> _formatting;
    std::unordered_set<std::string> _htmlAttributes;
    std::unordered_set<std::string> _bodyAttributes;
    std::string _rawText;
    std::int64_t _nextId = 1;
    std::int64_t _elements = 0;
    std::int64_t _work = 0;
    bool _overflow = false;
    bool _plaintext = false;
};

} // namespace veltrano::content::html_model
