// The HTML adapter on arbitrary bytes: the nesting guard keeps the parsed
// tree within its depth and size bounds whatever the tree builder does, and
// walking, selecting, hiding, editing and serialising never fail.
#include "mail/content/hidden_email_elements.h"
#include "mail/content/html_document.h"
#include "mail/content/html_nesting_guard.h"
#include "mail/content/html_selector.h"

#include "fuzz_check.h"

#include <QString>

#include <cstdint>

using namespace veltrano::content;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1024 * 1024)
        return 0;
    const QString html = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    HtmlDocument document = HtmlDocument::parse(html);
    const HtmlNestingLimits limits;

    // Depth of every node below the document (the document is 0). The guard
    // bounds open elements; a leaf (a void or raw-text element, the empty
    // paragraph of a stray "</p>", text) may sit up to two levels below.
    std::vector<std::pair<const HtmlNode *, int>> stack{{document.document(), 0}};
    std::int64_t nodes = 0;
    while (!stack.empty()) {
        const auto [node, depth] = stack.back();
        stack.pop_back();
        ++nodes;
        fuzzCheck(depth <= limits.maxDepth + 2);
        for (const HtmlNode *child = node->firstChild(); child; child = child->nextSibling()) {
            fuzzCheck(child->parent() == node);
            stack.emplace_back(child, depth + 1);
        }
    }
    fuzzCheck(nodes <= limits.maxElements + std::int64_t(size) + 8);

    const QSet<const HtmlNode *> hidden = hiddenEmailElements(document);
    for (HtmlNode *image : document.select(*HtmlSelector::parse(u"img[src]"), 50))
        image->setAttribute(QStringLiteral("src"), image->attribute(u"src").trimmed());
    for (HtmlNode *node : document.select(*HtmlSelector::parse(u"script")))
        node->remove();
    if (HtmlNode *root = document.documentElement()) {
        (void)root->innerHtml();
        (void)root->textContent();
    }
    fuzzCheck(hidden.size() <= nodes);
    return 0;
}
