#pragma once
// Elements that would open deeper than the depth limit. Browsers stop
// nesting there (at 512 levels) and attach deeper elements to the deepest
// allowed ancestor, so the tree stays shallow and every word is kept in
// order. The nesting guard does the same before the parser runs: such start
// tags are dropped from the parser's input, their text stays (and lands in
// the deepest allowed element), and this tracker follows the elements they
// would have opened, so that the end tags closing them are dropped too and
// the first tag that reaches back into the allowed tree is handed on.
//
// Below the limit nothing is shown (the content rules stop at 256 levels),
// so the tracker follows the standard only as far as it decides where the
// deep part ends: scopes and their boundaries, special elements, implied
// end tags of paragraphs, list items and headings, and table parts.

#include "mail/content/html_tree_model.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace veltrano::content::html_model {

class DeepNest {
public:
    enum class Action : std::uint8_t {
        Drop, // leave the tag out of the parser's input
        DropRawText, // leave out the tag and the raw text (or RCDATA) after it
        DropRest, // a deep "plaintext": the rest of the input is its text
        Pass, // hand the tag to the model and the parser
    };

    // Elements past the limit are open.
    bool active() const { return !_open.empty(); }

    // A start tag that the model says could pass the depth limit, or any
    // start tag while deep elements are open.
    Action start(const HtmlTag &tag, HtmlTreeModel &model);
    // An end tag while deep elements are open.
    Action end(const HtmlTag &tag, HtmlTreeModel &model);

private:
    struct Element {
        std::string name;
        std::uint8_t flags;
        bool foreign;
        bool integrationPoint;
    };

    void push(const std::string &name, bool foreign);
    void pop();
    // Pops the elements down to and including the topmost one named `name`.
    void popThrough(const std::string &name);
    void clear();
    int count(const std::string &name) const;
    // A deep element carries one of these flags.
    bool hasAny(std::uint8_t flags) const;

    std::vector<Element> _open;
    std::unordered_map<std::string, int> _counts;
    int _flagCounts[8] = {}; // open deep elements per flag bit
    int _tableContext = 0; // open table, sections, rows, cells, captions, column groups, templates
};

} // namespace veltrano::content::html_model
