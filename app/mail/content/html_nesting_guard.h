#pragma once
// A cheap pre-scan that bounds what the HTML parser will build.
//
// gumbo's tree builder scans its stack of open elements for many tokens, so
// its time grows with tokens x depth, and a few inputs grow the tree itself
// faster than the input (formatting elements re-opened for every paragraph,
// attributes merged into one element). This scan follows the tokenizer and a
// conservative model of the tree builder (open elements, active formatting
// elements with markers, the Noah's Ark clause, the adoption agency
// algorithm, implied table sections, select and foreign content) and finds
// the first token at which a limit would be passed. The caller parses only
// the input before that token.
//
// The model errs on the deep side: where it cannot tell what the parser will
// do, it assumes the deeper tree, so no open element of the parsed prefix
// lies deeper than `maxDepth`; leaves (void and raw-text elements with their
// text) may sit up to two levels below. The HTML fuzz target checks this.

#include <QByteArrayView>

#include <cstdint>

namespace veltrano::content {

struct HtmlNestingLimits {
    // Depth of the deepest element, counting the document as 0 and the html
    // element as 1; well above the 256 levels the content rules walk, so that
    // they still see (and report) deeper input.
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
    // token that would pass a limit.
    std::int64_t keptBytes = 0;
    bool cut = false;
};

HtmlNestingScan scanHtmlNesting(QByteArrayView utf8, const HtmlNestingLimits &limits = {});

} // namespace veltrano::content
