#pragma once
// A parsed HTML document (HTML5 parsing by gumbo) as an editable tree.
//
// Parsing never fails: any input gives a document with html, head and body.
// Before parsing, the nesting guard keeps the tree within 512 levels (deeper
// elements are attached to the deepest allowed one, as browsers do) and cuts
// input that would make the parser's time or memory explode; `truncated()`
// then tells the caller that the end of the input was not parsed.

#include "mail/content/html_node.h"

#include <QString>

#include <memory>
#include <vector>

struct GumboInternalNode;

namespace veltrano::content {

class HtmlSelector;
class MessageContentMemo;
class WebUrlGateMemo;

class HtmlDocument {
public:
    static HtmlDocument parse(const QString &html);

    HtmlDocument(HtmlDocument &&) noexcept;
    HtmlDocument &operator=(HtmlDocument &&) noexcept;
    ~HtmlDocument();

    // The document node (type Document), parent of the document type, the
    // html element and top-level comments.
    HtmlNode *document() const { return _document; }
    // The html element.
    HtmlNode *documentElement() const;
    // True when the nesting guard cut the input before parsing.
    bool truncated() const { return _truncated; }

    // What the conversions of this document read more than once.
    MessageContentMemo &memo() const { return *_memo; }
    WebUrlGateMemo &urlGate() const;

    // Elements below `scope` (the document when null) that match, in document
    // order, at most `limit` of them.
    std::vector<HtmlNode *> select(const HtmlSelector &selector, size_t limit = size_t(-1),
                                   const HtmlNode *scope = nullptr) const;

private:
    HtmlDocument();
    HtmlNode *createNode(HtmlNode::Type type);
    void build(const ::GumboInternalNode *root);
    void appendText(HtmlNode *parent, QString text);

    // Nodes live in blocks that grow with the document: one allocation for
    // many nodes, and nodes never move.
    struct NodeBlock;
    std::vector<std::unique_ptr<NodeBlock>> _blocks;
    HtmlNode *_document = nullptr;
    bool _truncated = false;
    std::unique_ptr<MessageContentMemo> _memo;
};

} // namespace veltrano::content
