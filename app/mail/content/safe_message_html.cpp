/*
 * Turns message HTML into a standalone HTML document of bounded size. After the input size check
 * and the parse, withinStructureLimits must pass before anything else runs. The message's sheets
 * are then read and filtered while still in the tree, active elements and inner comments are
 * removed, and each remaining element has its pictures and attributes filtered. The body's
 * children are serialized once into a buffer that already holds a fixed head with the kept sheets
 * and the built-in sheet. Every failure answers nothing rather than partial markup.
 */
#include "mail/content/safe_message_html.h"

#include "core/encoding.h"
#include "core/unicode_whitespace.h"
#include "mail/content/content_text.h"
#include "mail/content/css_sanitizer.h"
#include "mail/content/html_document.h"
#include "mail/content/html_selector.h"
#include "mail/content/html_serializer.h"
#include "mail/content/inline_image_ids.h"
#include "mail/content/message_content_memo.h"
#include "mail/content/name_set.h"
#include "mail/content/url_gate.h"


#include <vector>

namespace veltrano::content {

namespace {

// The input is capped at 1 MiB of UTF-8 and the output document at 384 KiB.
constexpr qsizetype kMaxInputBytes = 1'048'576;
constexpr qsizetype kMaxDocumentBytes = 393'216;
constexpr int kMaxDepth = 256;
constexpr qsizetype kMaxNodes = 100'000;
constexpr size_t kMaxSheets = 32;
constexpr qsizetype kMaxSheetBytes = 65'536;
constexpr qsizetype kMaxSheetLength = 131'072; // units read of one sheet
// At most 50 pictures are kept, and a width or height below 3 pixels drops a picture.
constexpr int kMaxPictures = 50;
constexpr int kMinPictureSize = 3;
constexpr qsizetype kMaxAttributeLength = 1'000;

const NameSet &removedElements()
{
    static const NameSet names = {
        u"script", u"template", u"iframe", u"frame",  u"frameset", u"object",
        u"embed",  u"applet",   u"canvas", u"svg",    u"math",     u"form",
        u"input",  u"textarea", u"select", u"option", u"button",   u"video",
        u"audio",  u"source",   u"track",  u"link",   u"meta",     u"base",
        u"style"};
    return names;
}

const NameSet &keptAttributes()
{
    static const NameSet names = {
        u"align", u"alt",     u"aria-label", u"bgcolor", u"border", u"cellpadding", u"cellspacing",
        u"class", u"colspan", u"dir",        u"height",  u"hidden", u"id",          u"lang",
        u"role",  u"rowspan", u"scope",      u"style",   u"title",  u"valign",      u"width"};
    return names;
}

const QString &builtInStyleSheet()
{
    static const QString sheet = u"html{margin:0!important;padding:0!important;max-width:100%!important;}\n"
                                 u"body{box-sizing:border-box!important;margin:0!important;padding:0 14px!important;"
                                 u"max-width:100%!important;background:#fff;color:#171717;"
                                 u"font-family:Inter,Arial,sans-serif;font-size:15px;line-height:1.5;"
                                 u"overflow-wrap:anywhere;}\n"
                                 u"div,section,article,header,footer,main,center{max-width:100%!important;}\n"
                                 u"table{max-width:100%!important;border-collapse:collapse;}\n"
                                 u"img{max-width:100%!important;height:auto!important;}\n"
                                 u"a{color:#315a7d;}\n"
                                 u"pre{white-space:pre-wrap;overflow-wrap:anywhere;}\n"_qs;
    return sheet;
}

// Depth and node count within bounds; every later walk relies on this.
bool withinStructureLimits(const HtmlDocument &document)
{
    if (document.truncated())
        return false;
    // Uses an explicit stack instead of recursion, so nesting depth only grows the vector.
    std::vector<std::pair<const HtmlNode *, int>> stack{{document.document(), 0}};
    qsizetype nodes = 0;
    while (!stack.empty()) {
        const auto [node, depth] = stack.back();
        stack.pop_back();
        if (depth > kMaxDepth || ++nodes > kMaxNodes)
            return false;
        for (const HtmlNode *child = node->firstChild(); child; child = child->nextSibling())
            stack.emplace_back(child, depth + 1);
    }
    return true;
}

// The message's own sheets, filtered, within the byte budget. A sheet that
// could end its "style" element early (raw text ends at "</style") would let
// the rest of its text be read as markup, so it is left out.
QStringList keptStyleSheets(const HtmlDocument &document)
{
    QStringList kept;
    qsizetype bytes = 0;
    // Only the first 32 style elements are read, and each sheet is sanitized through the memo's
    // parse of the same text.
    for (const HtmlNode *style : document.select(*HtmlSelector::parse(u"style"), kMaxSheets)) {
        const QString text = style->textContent();
        const QString sheet =
            text.size() > kMaxSheetLength ? QString() : _sanitizeStyleSheet(text, document.memo().styleSheet(text));
        if (sheet.isEmpty() || sheet.contains(u"</style", Qt::CaseInsensitive))
            continue;
        bytes += encoding::utf8Length(sheet);
        // The first sheet that pushes the total past 64 KiB ends the loop, so later, smaller
        // sheets are not tried.
        if (bytes > kMaxSheetBytes)
            break;
        kept << sheet;
    }
    return kept;
}

void removeActiveContent(HtmlDocument &document)
{
    std::vector<HtmlNode *> removed;
    const HtmlNode *root = document.document();
    for (HtmlNode *node = root->firstChild(); node;) {
        // A removed element is skipped with its subtree, so nothing inside it is visited or
        // collected again.
        if (node->isElement() && removedElements().contains(node->name())) {
            removed.push_back(node);
            node = node->nextSkippingChildren(root);
        } else {
            // Comments directly under the document node are kept, and every other comment is
            // removed.
            if (node->type() == HtmlNode::Type::Comment && node->parent() != root)
                removed.push_back(node);
            node = node->nextInScope(root);
        }
    }
    // Nodes are removed only after the walk, so the walk never steps from a detached node.
    for (HtmlNode *node : removed)
        node->remove();
}

// The attribute's value as kept, or nothing when the attribute goes.
std::optional<QString> keptAttributeValue(const HtmlAttribute &attribute, bool anchor, bool picture,
                                          InlineStyleSanitizer &styles, MessageContentMemo &memo, bool &linked)
{
    const QString &name = attribute.name;
    // Any name starting with "on" (event handlers) is dropped before the allow list is consulted.
    if (name.startsWith(u"on"))
        return std::nullopt;
    // A picture's src is passed through here because _sanitizePicture has already checked and
    // rewritten it.
    if (picture && named(name, u"src"))
        return attribute.value;
    // A link's href is replaced by the gate's text form or dropped when the gate refuses it;
    // linked records that rel must be added.
    if (anchor && named(name, u"href")) {
        const auto url = memo.urlGate()(attribute.value);
        if (!url)
            return std::nullopt;
        linked = true;
        return url->text;
    }
    if (!keptAttributes().contains(name))
        return std::nullopt;
    QString value;
    if (named(name, u"style")) {
        // Styles that the hidden-element rules read are parsed already;
        // the others are parsed here and not kept.
        value = styles(attribute.value, memo.knownInlineStyle(attribute.value));
    } else {
        const QStringView trimmed = trimmedView(attribute.value);
        // The original string is reused when trimming removes nothing.
        value = trimmed.size() == attribute.value.size() ? attribute.value : trimmed.toString();
    }
    // Empty values and values over 1,000 units are dropped, including a style that sanitizes to
    // nothing.
    if (value.isEmpty() || value.size() > kMaxAttributeLength)
        return std::nullopt;
    return value;
}

void sanitizeAttributes(HtmlNode *element, InlineStyleSanitizer &styles, MessageContentMemo &memo)
{
    const bool anchor = element->isElement(u"a");
    const bool picture = element->isElement(u"img");
    bool linked = false;
    // Filtered in place: the parser gives each element distinct, lower-case
    // attribute names, so the kept ones stay distinct. A name that had to be
    // lower-cased may now equal another; those are set one by one, a later
    // value replacing an earlier one.
    std::vector<HtmlAttribute> attributes = element->takeAttributes();
    bool renamed = false;
    size_t kept = 0;
    for (HtmlAttribute &attribute : attributes) {
        // Example: "Title" is lower-cased to "title" and marks the list as renamed.
        if (!attribute.name.isLower()) {
            attribute.name = attribute.name.toLower();
            renamed = true;
        }
        std::optional<QString> value = keptAttributeValue(attribute, anchor, picture, styles, memo, linked);
        if (!value)
            continue;
        attribute.value = std::move(*value);
        // Compacts the kept attributes to the front in place; the address check avoids moving an
        // attribute onto itself.
        if (&attributes[kept] != &attribute)
            attributes[kept] = std::move(attribute);
        ++kept;
    }
    attributes.resize(kept);
    if (renamed) {
        for (const HtmlAttribute &attribute : attributes)
            element->setAttribute(attribute.name, attribute.value);
    } else {
        element->setAttributes(std::move(attributes));
    }
    if (linked)
        element->setAttribute(u"rel"_qs, u"nofollow noopener noreferrer"_qs);
}

// Pictures and attributes of every remaining element, in document order.
void sanitizeElements(HtmlDocument &document)
{
    const HtmlNode *root = document.document();
    int pictures = 0;
    InlineStyleSanitizer styles;
    for (HtmlNode *node = root->firstChild(); node;) {
        if (!node->isElement()) {
            node = node->nextInScope(root);
            continue;
        }
        if (node->isElement(u"img")) {
            // next is taken before the picture may be removed, so the walk goes on from the node
            // after it.
            HtmlNode *next = node->nextSkippingChildren(root);
            // Once 50 pictures are kept, every later one is removed; a picture that
            // _sanitizePicture refuses is removed and does not count.
            if (pictures >= kMaxPictures || !_sanitizePicture(node, document.urlGate())) {
                node->remove();
                node = next;
                continue;
            }
            ++pictures;
        }
        sanitizeAttributes(node, styles, document.memo());
        node = node->nextInScope(root);
    }
}

const HtmlNode *bodyOf(const HtmlDocument &document)
{
    const HtmlNode *root = document.documentElement();
    if (!root)
        return nullptr;
    // Only the first body under the document element is used; without one, the document gives no
    // result.
    const std::vector<HtmlNode *> bodies = document.select(*HtmlSelector::parse(u"body"), 1, root);
    return bodies.empty() ? nullptr : bodies.front();
}

bool startsDeclarationAt(QStringView style, qsizetype i)
{
    // Example: in "a:1;width:2", index 4 starts a declaration because the unit before it is ';'.
    return i == 0 || style[i - 1] == u';';
}

} // namespace

std::optional<int> _pixelDimension(QStringView text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isEcmaWhitespace(text[start].unicode()))
        ++start;
    while (end > start && isEcmaWhitespace(text[end - 1].unicode()))
        --end;
    QStringView digits = text.sliced(start, end - start);
    // Example: " 40px " trims to "40px", chops to "40" and gives 40; "4.5", "-3", "px" and
    // "123456" give nothing.
    if (digits.endsWith(u"px", Qt::CaseInsensitive))
        digits.chop(2);
    // At most five digits, so the value stays at or below 99,999.
    if (digits.isEmpty() || digits.size() > 5)
        return std::nullopt;
    int value = 0;
    for (QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

std::optional<int> _styleDimension(QStringView style, QStringView property, bool anywhere)
{
    // "(?:^|;)\s*<property>\s*:\s*([^;]+)", or "<property>\s*:\s*([^;]+)"
    // when anywhere; case-insensitive, first match.
    for (qsizetype i = 0; i < style.size(); ++i) {
        qsizetype p = i;
        // Without anywhere, a match must begin at the start or after ';', with white space allowed
        // first. With anywhere, any position can match, so searching for "width" also finds it
        // inside "max-width".
        if (!anywhere) {
            if (!startsDeclarationAt(style, i))
                continue;
            while (p < style.size() && isEcmaWhitespace(style[p].unicode()))
                ++p;
        }
        if (!style.sliced(p).startsWith(property, Qt::CaseInsensitive))
            continue;
        p += property.size();
        while (p < style.size() && isEcmaWhitespace(style[p].unicode()))
            ++p;
        if (p >= style.size() || style[p] != u':')
            continue;
        ++p;
        qsizetype end = p;
        while (end < style.size() && style[end] != u';')
            ++end;
        // An empty value, as in "width:;", moves on to the next position rather than failing.
        if (end == p)
            continue;
        // The first match decides: a value there that is not a pixel size gives nothing, even if a
        // later declaration has one.
        return _pixelDimension(style.sliced(p, end - p));
    }
    return std::nullopt;
}

bool _sanitizePicture(HtmlNode *element)
{
    WebUrlGateMemo gate;
    return _sanitizePicture(element, gate);
}

bool _sanitizePicture(HtmlNode *element, WebUrlGateMemo &gate)
{
    const QString reference = element->attribute(u"src");
    const std::optional<QString> contentId = inlineImageContentId(reference);
    std::optional<WebUrlGateMemo::Answer> url;
    // A content-id reference skips the gate; any other source must pass the gate and be https.
    if (!contentId) {
        url = gate(reference);
        if (!url || !url->https)
            return false;
    }
    const QString style = element->attribute(u"style");
    for (const std::optional<int> size :
         {_pixelDimension(element->attribute(u"width")), _pixelDimension(element->attribute(u"height")),
          _styleDimension(style, u"width"), _styleDimension(style, u"height")}) {
        // A size of 0, 1 or 2 in any of the four places refuses the picture; sizes that cannot be
        // read are ignored.
        if (size && *size < kMinPictureSize)
            return false;
    }
    // src becomes "cid:" plus the content id, or the gate's text for the address.
    element->setAttribute(u"src"_qs, contentId ? u"cid:"_qs + *contentId : url->text);
    return true;
}

std::optional<QString> safeMessageHtmlOf(HtmlDocument &document)
{
    if (!withinStructureLimits(document))
        return std::nullopt;
    // Sheets are read before removeActiveContent, which deletes every style element.
    const QStringList sheets = keptStyleSheets(document);
    removeActiveContent(document);
    sanitizeElements(document);

    const HtmlNode *body = bodyOf(document);
    if (!body)
        return std::nullopt;
    // Written once into one buffer, the body's markup in place: a document
    // over the limit in UTF-16 units is over it in bytes too.
    QString result;
    result.reserve(kMaxDocumentBytes);
    result += u"<!doctype html><html><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
              u"content=\"width=device-width,initial-scale=1\"><style>";
    for (const QString &sheet : sheets) {
        result += sheet;
        result += u'\n';
    }
    // Without message sheets, a single newline still separates the style tag from the built-in
    // sheet.
    if (sheets.isEmpty())
        result += u'\n';
    result += builtInStyleSheet();
    result += u"</style></head><body>";
    const qsizetype start = result.size();
    // A body whose markup, trimmed, is already too long for the limit in
    // units is not written to its end.
    const QStringView end = u"</body></html>";
    // Example: after a 1,000-unit head, the body may take at most 393,216 − 1,000 − 14 units.
    if (!appendHtmlChildren(result, body, kMaxDocumentBytes - start - end.size()))
        return std::nullopt;
    const QStringView inner = trimmedView(QStringView(result).sliced(start));
    if (inner.isEmpty())
        return std::nullopt;
    // leading counts the white space units before the trimmed body. The tail is cut first, so
    // start and leading still index the same buffer when the head is removed.
    const qsizetype leading = inner.data() - (result.constData() + start);
    result.truncate(start + leading + inner.size());
    result.remove(start, leading);
    result += end;
    // The final check is in UTF-8 bytes, which exceed the unit count for non-ASCII text.
    if (utf8SizeOver(result, kMaxDocumentBytes))
        return std::nullopt;
    return result;
}

std::optional<QString> safeMessageHtml(const QString &html)
{
    if (utf8SizeOver(html, kMaxInputBytes))
        return std::nullopt;
    HtmlDocument document = HtmlDocument::parse(html);
    return safeMessageHtmlOf(document);
}

} // namespace veltrano::content
