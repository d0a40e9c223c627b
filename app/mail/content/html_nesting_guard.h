#pragma once
// A cheap pre-scan that bounds what the HTML parser will build.
//
// Past the depth limit, elements are not nested further, as browsers do:
// their start and end tags are left out of the parser's input and their text
// lands in the deepest allowed element, in order (see html_deep_nest.h).
//
// gumbo's tree builder scans its stack of open elements for many tokens, so
// its time grows with tokens x depth, and a few inputs grow the tree itself
// faster than the input (formatting elements re-opened for every paragraph,
// attributes merged into one element). This scan follows the tokenizer and a
// conservative model of the tree builder (open elements, active formatting
// elements with markers, the Noah's Ark clause, the adoption agency
// algorithm, implied table sections, select and foreign content) and finds
// the first token at which a budget would be passed. The caller parses only
// the input before that token.
//
// The model errs on the deep side: where it cannot tell what the parser will
// do, it assumes the deeper tree, so no open element of the parsed prefix
// lies deeper than `maxDepth`; leaves (void and raw-text elements with their
// text) may sit up to two levels below. The HTML fuzz target checks this.

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <utility>
#include <vector>

namespace veltrano::content {

struct HtmlNestingLimits {
    // Depth of the deepest element, counting the document as 0 and the html
    // element as 1; well above the 256 levels the content rules walk, so that
    // they still see (and report) deeper input. Deeper elements are not
    // nested (see above); only the re-opening of formatting elements in
    // front of text can pass it, and that cuts the input.
    int maxDepth = 512;
    // Elements the parser may create, re-opened formatting elements included.
    std::int64_t maxElements = 400'000;
    // Stack and list entries the parser may scan, summed over all tokens.
    std::int64_t maxWork = 12'000'000;
    // Attributes on one tag, and distinct attributes merged into html or body.
    int maxAttributes = 256;
};

struct HtmlNestingScan {
    // Bytes of the input to parse: all of it, or the part before the first
    // token that would pass a budget.
    std::int64_t keptBytes = 0;
    bool cut = false;
    // Byte ranges [first, second) within the kept bytes, in order, that the
    // parser must not see: the tags of elements past the depth limit, and the
    // raw text of such "script", "style", "title" and the like.
    std::vector<std::pair<std::int64_t, std::int64_t>> dropped;
};

HtmlNestingScan scanHtmlNesting(QByteArrayView utf8, const HtmlNestingLimits &limits = {});

// The kept bytes without the dropped ranges. Where leaving a range out
// would join a "<" or a character reference to the text after it, an empty
// comment keeps them apart, so no markup appears that was not there.
QByteArray parserInput(QByteArrayView utf8, const HtmlNestingScan &scan);

} // namespace veltrano::content
