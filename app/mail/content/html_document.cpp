#include "mail/content/html_document.h"

#include "core/checked_heap.h"
#include "mail/content/html_form_tail.h"
#include "mail/content/html_nesting_guard.h"
#include "mail/content/html_selector.h"
#include "mail/content/message_content_memo.h"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace veltrano::content {
namespace {

QString lowerAscii(QString text)
{
    for (QChar &c : text) {
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + 32);
    }
    return text;
}

const GumboVector &childrenOf(const GumboNode *node)
{
    return node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
}

// Interns texts (names, attribute values) so that equal ones share storage.
class NameTable {
public:
    // `expected`: about how many distinct texts, so that the table does not
    // grow through every size on the way.
    explicit NameTable(size_t expected = 0) { _names.reserve(expected); }

    // `stable`: the text lives as long as the table (the parser's output).
    const QString &intern(const char *utf8, size_t length, bool stable = true)
    {
        std::string_view key(utf8, length);
        auto it = _names.find(key);
        if (it == _names.end()) {
            if (!stable)
                key = _ownedKeys.emplace_back(key);
            it = _names.emplace(key, QString::fromUtf8(utf8, qsizetype(length))).first;
        }
        return it->second;
    }

    // The name of an HTML element that the parser knows by its tag.
    const QString &known(GumboTag tag)
    {
        QString &name = _known[size_t(tag)];
        if (name.isNull())
            name = QString::fromUtf8(gumbo_normalized_tagname(tag));
        return name;
    }

private:
    std::unordered_map<std::string_view, QString> _names;
    std::deque<std::string> _ownedKeys;
    std::array<QString, GUMBO_TAG_LAST + 1> _known;
};

QString elementName(const GumboElement &element, NameTable &names)
{
    if (element.tag != GUMBO_TAG_UNKNOWN && element.tag_namespace == GUMBO_NAMESPACE_HTML)
        return names.known(element.tag);
    GumboStringPiece original = element.original_tag;
    if (!original.data || original.length == 0) {
        const char *name = gumbo_normalized_tagname(element.tag);
        return names.intern(name, strlen(name));
    }
    gumbo_tag_from_original_text(&original);
    if (element.tag_namespace == GUMBO_NAMESPACE_SVG) {
        if (const char *adjusted = gumbo_normalize_svg_tagname(&original))
            return names.intern(adjusted, strlen(adjusted));
    }
    const QByteArray name = lowerAscii(QString::fromUtf8(original.data, qsizetype(original.length))).toUtf8();
    return names.intern(name.constData(), size_t(name.size()), false);
}

QString attributeName(const GumboAttribute &attribute, NameTable &names)
{
    const char *prefix = nullptr;
    switch (attribute.attr_namespace) {
    case GUMBO_ATTR_NAMESPACE_XLINK: prefix = "xlink:"; break;
    case GUMBO_ATTR_NAMESPACE_XML: prefix = "xml:"; break;
    case GUMBO_ATTR_NAMESPACE_XMLNS: prefix = strcmp(attribute.name, "xmlns") == 0 ? nullptr : "xmlns:"; break;
    case GUMBO_ATTR_NAMESPACE_NONE: break;
    }
    if (!prefix)
        return names.intern(attribute.name, strlen(attribute.name));
    const QByteArray qualified = QByteArray(prefix) + attribute.name;
    return names.intern(qualified.constData(), size_t(qualified.size()), false);
}

// The parser's memory for one parse. The parser allocates and frees a great
// many small blocks (nodes, tokens, text buffers it copies as they grow);
// here they come from large chunks, freed blocks are kept on a list per size
// for the next request of that size, and everything is released together
// once the tree has been copied, without walking it. Large blocks go to the
// C library as they would without the arena.
class ParserArena {
public:
    ParserArena() = default;
    ParserArena(const ParserArena &) = delete;
    ParserArena &operator=(const ParserArena &) = delete;
    // The chunks go back to the C library, which keeps freed memory for the
    // next parse (keepFreedMemoryForReuse): a list of spare chunks of our own
    // saved no page faults over that and held 3.75 MiB a thread.
    ~ParserArena()
    {
        for (void *block : _large)
            std::free(block);
    }

    static void *allocate(void *self, size_t size) { return static_cast<ParserArena *>(self)->take(size); }
    static void deallocate(void *self, void *block)
    {
        if (block)
            static_cast<ParserArena *>(self)->give(block);
    }

private:
    static constexpr size_t kUnit = 16; // alignment, and the header before each block
    // Below the sizes at which the C library maps fresh pages for a block
    // and at which releasing a block makes it gather all small free blocks.
    static constexpr size_t kChunk = 60 * 1024;
    static constexpr size_t kLargest = 4 * 1024; // larger blocks go to the C library

    using Chunk = std::unique_ptr<std::max_align_t[]>;

    struct Header {
        size_t size; // with the header; 0 marks a block of the C library
        size_t index; // a large block's place in _large
    };

    void *take(size_t size)
    {
        const size_t total = (size + kUnit + kUnit - 1) / kUnit * kUnit;
        if (total > kLargest) {
            auto *header = static_cast<Header *>(std::malloc(total));
            if (!header)
                throw std::bad_alloc();
            *header = {0, _large.size()};
            _large.push_back(header);
            return reinterpret_cast<char *>(header) + kUnit;
        }
        void *&free = _free[total / kUnit];
        if (free) {
            void *block = free;
            free = *static_cast<void **>(block);
            return block;
        }
        if (total > _left) {
            _chunks.emplace_back(new std::max_align_t[kChunk / sizeof(std::max_align_t)]);
            _next = reinterpret_cast<char *>(_chunks.back().get());
            _left = kChunk;
        }
        auto *header = reinterpret_cast<Header *>(_next);
        *header = {total, 0};
        _next += total;
        _left -= total;
        return reinterpret_cast<char *>(header) + kUnit;
    }

    void give(void *block)
    {
        auto *header = reinterpret_cast<Header *>(static_cast<char *>(block) - kUnit);
        if (header->size == 0) {
            // Swap the last large block into this one's place.
            const size_t index = header->index;
            auto *last = static_cast<Header *>(_large.back());
            last->index = index;
            _large[index] = last;
            _large.pop_back();
            std::free(header);
            return;
        }
        void *&free = _free[header->size / kUnit];
        *static_cast<void **>(block) = free;
        free = block;
    }

    std::vector<Chunk> _chunks;
    std::vector<void *> _large;
    std::array<void *, kLargest / kUnit + 1> _free{};
    char *_next = nullptr;
    size_t _left = 0;
};

} // namespace

struct HtmlDocument::NodeBlock {
    explicit NodeBlock(size_t capacity)
        : nodes(static_cast<HtmlNode *>(::operator new(capacity * sizeof(HtmlNode)))), capacity(capacity)
    {
    }
    ~NodeBlock()
    {
        for (size_t i = 0; i < used; ++i)
            nodes[i].~HtmlNode();
        ::operator delete(nodes);
    }
    NodeBlock(const NodeBlock &) = delete;
    NodeBlock &operator=(const NodeBlock &) = delete;

    HtmlNode *nodes;
    size_t used = 0;
    size_t capacity;
};

HtmlDocument::HtmlDocument() : _memo(std::make_unique<MessageContentMemo>())
{
    _document = createNode(HtmlNode::Type::Document);
}

HtmlDocument::HtmlDocument(HtmlDocument &&) noexcept = default;
HtmlDocument &HtmlDocument::operator=(HtmlDocument &&) noexcept = default;
HtmlDocument::~HtmlDocument() = default;

HtmlNode *HtmlDocument::createNode(HtmlNode::Type type)
{
    constexpr size_t kFirstBlock = 64;
    // Below the size at which the C library maps fresh pages for a block:
    // the blocks of one document reuse the memory of the last.
    constexpr size_t kLargestBlock = 96 * 1024 / sizeof(HtmlNode);
    if (_blocks.empty() || _blocks.back()->used == _blocks.back()->capacity) {
        const size_t capacity = _blocks.empty() ? kFirstBlock : std::min(2 * _blocks.back()->capacity, kLargestBlock);
        _blocks.push_back(std::make_unique<NodeBlock>(capacity));
    }
    NodeBlock &block = *_blocks.back();
    HtmlNode *node = new (block.nodes + block.used) HtmlNode(HtmlNode::Key(), type);
    ++block.used;
    return node;
}

HtmlDocument HtmlDocument::parse(const QString &html)
{
    QByteArray utf8 = html.toUtf8();
    const HtmlNestingScan scan = scanHtmlNesting(utf8);
    if (!scan.dropped.empty())
        utf8 = parserInput(utf8, scan);
    const size_t length = scan.dropped.empty() ? size_t(scan.keptBytes) : size_t(utf8.size());

    ParserArena arena;
    GumboOptions options = kGumboDefaultOptions;
    // Under the sanitizers and fuzzers the parser takes every block from
    // the heap, so that they see each one it reads past or after freeing.
    if constexpr (!kHeapChecked) {
        options.allocator = &ParserArena::allocate;
        options.deallocator = &ParserArena::deallocate;
        options.userdata = &arena;
    }
    // Parse errors are not read, and gumbo copies the whole stack of open
    // elements into every one it records: with them on, memory grows with
    // the square of the depth.
    options.max_errors = 0;
    GumboOutput *output = gumbo_parse_with_options(&options, utf8.constData(), length);

    HtmlDocument document;
    document._truncated = scan.cut;
    document.build(output->document);
    if constexpr (kHeapChecked)
        gumbo_destroy_output(&options, output);
    // Otherwise the arena releases the parser's tree at once.
    return document;
}

void HtmlDocument::build(const GumboNode *root)
{
    NameTable names;
    // Attribute values repeat (widths, alignments, whole inline styles of
    // a layout written again for every row): equal values share one text.
    NameTable values(1024);
    constexpr size_t kInternedTextLength = 32;
    const GumboDocument &info = root->v.document;
    if (info.has_doctype) {
        HtmlNode *doctype = createNode(HtmlNode::Type::DocumentType);
        doctype->_name = QString::fromUtf8(info.name);
        _document->appendChild(doctype);
    }

    // Explicit stack: (gumbo node, our node, its depth) whose children are to
    // be added.
    struct Pending {
        const GumboNode *source;
        HtmlNode *target;
        int depth;
    };
    // The nesting scan keeps open elements within its depth limit, and leaves
    // (void and raw-text elements, text) at most two levels below it. Where
    // its model of the tree builder falls short, an element that would sit
    // deeper, or a parent at the leaves' last level, is left out and its
    // children take its place, in order, as the scan does for what it finds
    // too deep.
    const int deepestParent = HtmlNestingLimits().maxDepth + 1;
    std::vector<Pending> pending{{root, _document, 0}};
    // The children of one source, and of elements left out in their place.
    std::vector<std::pair<const GumboVector *, unsigned>> lists;
    // Text that belongs at the end of a form, added once its children are.
    std::vector<std::pair<HtmlNode *, QString>> formTails;
    while (!pending.empty()) {
        const auto [source, target, depth] = pending.back();
        pending.pop_back();
        lists.assign(1, {&childrenOf(source), 0u});
        while (!lists.empty()) {
            const GumboVector &children = *lists.back().first;
            const unsigned i = lists.back().second++;
            if (i >= children.length) {
                lists.pop_back();
                continue;
            }
            const auto *child = static_cast<const GumboNode *>(children.data[i]);
            switch (child->type) {
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_WHITESPACE:
            case GUMBO_NODE_CDATA: {
                // Short texts (the white space between elements, mostly)
                // repeat as values do.
                const size_t length = strlen(child->v.text.text);
                QString text = length <= kInternedTextLength ? values.intern(child->v.text.text, length)
                                                             : QString::fromUtf8(child->v.text.text, qsizetype(length));
                const auto *previous = i > 0 ? static_cast<const GumboNode *>(children.data[i - 1]) : nullptr;
                if (previous && previous->type == GUMBO_NODE_ELEMENT && target->_lastChild
                    && target->_lastChild->isElement()) {
                    if (std::optional<QString> tail = formTailText(previous, child)) {
                        text.remove(0, tail->size());
                        formTails.emplace_back(target->_lastChild, std::move(*tail));
                        if (text.isEmpty())
                            break;
                    }
                }
                appendText(target, std::move(text));
                break;
            }
            case GUMBO_NODE_COMMENT: {
                HtmlNode *node = createNode(HtmlNode::Type::Comment);
                node->_data = QString::fromUtf8(child->v.text.text);
                target->appendChild(node);
                break;
            }
            case GUMBO_NODE_ELEMENT:
            case GUMBO_NODE_TEMPLATE: {
                if (depth + 1 > deepestParent + 1 || (depth + 1 > deepestParent && childrenOf(child).length > 0)) {
                    lists.emplace_back(&childrenOf(child), 0u);
                    break;
                }
                const GumboElement &element = child->v.element;
                HtmlNode *node = createNode(HtmlNode::Type::Element);
                node->_name = elementName(element, names);
                node->_namespace = element.tag_namespace == GUMBO_NAMESPACE_SVG ? HtmlNamespace::Svg
                    : element.tag_namespace == GUMBO_NAMESPACE_MATHML           ? HtmlNamespace::MathMl
                                                                                : HtmlNamespace::Html;
                node->_attributes.reserve(element.attributes.length);
                for (unsigned a = 0; a < element.attributes.length; ++a) {
                    const auto *attribute = static_cast<const GumboAttribute *>(element.attributes.data[a]);
                    node->_attributes.push_back({attributeName(*attribute, names), values.intern(attribute->value, strlen(attribute->value))});
                }
                target->appendChild(node);
                if (element.children.length > 0)
                    pending.push_back({child, node, depth + 1});
                break;
            }
            case GUMBO_NODE_DOCUMENT: break;
            }
        }
    }
    for (auto &[form, text] : formTails)
        appendText(form, std::move(text));
}

void HtmlDocument::appendText(HtmlNode *parent, QString text)
{
    // Adjacent character data forms one text node, as in the DOM.
    if (parent->_lastChild && parent->_lastChild->_type == HtmlNode::Type::Text) {
        parent->_lastChild->_data += text;
        return;
    }
    HtmlNode *node = createNode(HtmlNode::Type::Text);
    node->_data = std::move(text);
    parent->appendChild(node);
}

WebUrlGateMemo &HtmlDocument::urlGate() const
{
    return _memo->urlGate();
}

HtmlNode *HtmlDocument::documentElement() const
{
    for (HtmlNode *child = _document->firstChild(); child; child = child->nextSibling()) {
        if (child->isElement())
            return child;
    }
    return nullptr;
}

std::vector<HtmlNode *> HtmlDocument::select(const HtmlSelector &selector, size_t limit, const HtmlNode *scope) const
{
    std::vector<HtmlNode *> found;
    if (!scope)
        scope = _document;
    for (HtmlNode *node : descendants(scope)) {
        if (found.size() >= limit)
            break;
        if (node->isElement() && selector.matches(node))
            found.push_back(node);
    }
    return found;
}

} // namespace veltrano::content
