/*
 * Turns HTML into readable plain text. An explicit-stack walk writes text runs, line breaks, list
 * bullets, table cell separators, link addresses and picture texts into one buffer. Afterwards the
 * lines are tidied and a notice is appended when any limit cut the text. ReadableTextWalk does all
 * its work in its constructor, and readableTextOf wraps it. readableHtmlText and
 * readableMessageBody check the input size and parse first. readableMessageSource makes the choice
 * between the plain and HTML parts.
 */
#include "mail/content/readable_message_body.h"

#include "core/unicode_whitespace.h"
#include "mail/content/content_text.h"
#include "mail/content/hidden_email_elements.h"
#include "mail/content/html_document.h"
#include "mail/content/html_message_sniffing.h"
#include "mail/content/message_text_elements.h"
#include "mail/content/name_set.h"
#include "mail/content/url_gate.h"

#include <vector>

namespace veltrano::content {
namespace {

// The input limit is checked in UTF-8 bytes, the output limit in UTF-16 units. The entry limit
// counts stack pops, so closing texts count as well as nodes.
constexpr qsizetype kMaxInputBytes = 1'048'576;
constexpr qsizetype kMaxOutputUnits = 1'048'576;
constexpr qsizetype kMaxEntries = 100'000;
constexpr int kMaxDepth = 256;
constexpr qsizetype kMaxLinkLabelUnits = 200;
constexpr qsizetype kMaxPictureTextUnits = 500;

const QString kNoTextBody = QStringLiteral("This message has no text body.");
const QString kOverLimit = QStringLiteral("This HTML body exceeds the current text-view limit. Open it in webmail.");
const QString kNoReadableText = QStringLiteral("This HTML message has no readable text. Open it in webmail.");
const QString kShortenedNotice = QStringLiteral("\n\n[Text shortened. Open the full message in webmail.]");

bool isBlockElement(const QString &name)
{
    static const NameSet names = {u"p",  u"div", u"section", u"article", u"header", u"footer", u"blockquote",
                                  u"pre", u"h1",  u"h2",      u"h3",      u"h4",     u"h5",     u"h6",
                                  u"ul",  u"ol",  u"li",      u"table",   u"tr"};
    return names.contains(name);
}

// The link's text, white space collapsed and trimmed, when it is 1 to 200
// units long. Reading stops as soon as the text is known to be longer, so
// nested links cost no more than their first 200 units each.
std::optional<QString> shortLinkLabel(const HtmlNode *anchor)
{
    QString label;
    qsizetype significant = 0; // units up to the last one that trimming keeps
    bool pendingSpace = false;
    for (const HtmlNode *node = anchor->firstChild(); node; node = node->nextInScope(anchor)) {
        if (!node->isText())
            continue;
        for (QChar c : node->data()) {
            if (isEcmaWhitespace(c.unicode())) {
                // A space is only pending once some text exists, so leading white space adds none;
                // a run of white space still gives one space.
                pendingSpace = !label.isEmpty();
                continue;
            }
            if (label.isEmpty() && isTrimWhitespace(c.unicode()))
                continue; // NEL, which trimming removes but \s does not collapse
            if (pendingSpace)
                label += u' ';
            pendingSpace = false;
            label += c;
            if (!isTrimWhitespace(c.unicode()))
                significant = label.size();
            // Example: 200 letters followed by a NEL leave significant at 200 and pass; a 201st
            // letter returns at once.
            if (significant > kMaxLinkLabelUnits)
                return std::nullopt;
        }
    }
    label = trimmedText(label);
    if (label.isEmpty())
        return std::nullopt;
    return label;
}

class ReadableTextWalk {
public:
    ReadableTextWalk(const HtmlDocument &document, const QSet<const HtmlNode *> &hidden)
        : _hidden(hidden), _urlGate(document.urlGate()), _shortened(document.truncated())
    {
        // Starts at the document node with depth 0; output and shortened are final once the
        // constructor returns.
        _stack.push_back({document.document(), {}, 0});
        run();
    }

    const QString &output() const { return _out; }
    bool shortened() const { return _shortened; }

private:
    // A node to visit, or (node null) a text written once the children of
    // the element that pushed it are done.
    struct Entry {
        const HtmlNode *node;
        QString pendingText;
        int depth;
    };

    qsizetype room() const { return kMaxOutputUnits - _out.size(); }

    // Writes at most the room left; a cut marks the text shortened.
    void writeBounded(QStringView text)
    {
        // After a cut, no room is left, and the loop's next size check ends the walk.
        if (text.size() > room()) {
            text = leadingUnits(text, room());
            _shortened = true;
        }
        _out += text;
    }

    void run()
    {
        qsizetype taken = 0;
        while (!_stack.empty()) {
            // Checked before each pop: once the output is full or 100,000 entries have been taken,
            // the walk stops and the text is marked shortened.
            if (_out.size() >= kMaxOutputUnits || taken >= kMaxEntries) {
                _shortened = true;
                return;
            }
            Entry entry = std::move(_stack.back());
            _stack.pop_back();
            ++taken;
            if (!entry.node) {
                // A closing text is written whole or not at all, so a link address is never cut
                // part-way.
                if (entry.pendingText.size() <= room())
                    _out += entry.pendingText;
                else
                    _shortened = true;
                continue;
            }
            visit(entry.node, entry.depth);
        }
    }

    void visit(const HtmlNode *node, int depth)
    {
        // A node deeper than 256 is dropped with everything below it, and the text is marked
        // shortened.
        if (depth > kMaxDepth) {
            _shortened = true;
            return;
        }
        if (node->isText()) {
            writeBounded(collapseWhiteSpaceRuns(node->data()));
            return;
        }
        if (!node->isElement()) {
            pushChildren(node, depth);
            return;
        }
        if (isLeftOutOfText(node, _hidden))
            return;
        const QString &name = node->name();
        if (name == u"br" || name == u"hr") {
            _out += u'\n';
            return;
        }
        if (name == u"img") {
            QString text = pictureAltText(node);
            // Example: a 600-unit alt text keeps its first 500 units plus an ellipsis, 501 units
            // in all.
            if (text.size() > kMaxPictureTextUnits)
                text = leadingUnits(text, kMaxPictureTextUnits).toString() + QChar(0x2026);
            writeBounded(text);
            return;
        }
        // Pushed before the children, so the address is popped, and written, after the link's
        // content.
        if (name == u"a")
            pushLinkAddress(node, depth);
        const bool block = isBlockElement(name);
        // A block writes its opening newline now and pushes its closing one, which is popped only
        // after all its children; an li also gets a bullet.
        if (block) {
            _out += u'\n';
            if (name == u"li")
                _out += u"\u2022 ";
            _stack.push_back({nullptr, u"\n"_qs, depth});
        } else if (name == u"td" || name == u"th") {
            _stack.push_back({nullptr, u" | "_qs, depth});
        }
        pushChildren(node, depth);
    }

    // " [address]" after the link's content, unless its text is the address.
    void pushLinkAddress(const HtmlNode *anchor, int depth)
    {
        // Only addresses the gate accepts are shown, in the gate's text form; a link with an empty
        // label or one over 200 units gets no address.
        const std::optional<WebUrlGateMemo::Answer> url = _urlGate(anchor->attribute(u"href"));
        if (!url)
            return;
        const std::optional<QString> label = shortLinkLabel(anchor);
        if (!label)
            return;
        const QString address = url->text;
        const std::optional<WebUrlGateMemo::Answer> labelUrl = _urlGate(*label);
        // Skips the address when the label passes the gate to the same text, as with a link whose
        // text is its own address.
        if (labelUrl && labelUrl->text == address)
            return;
        _stack.push_back({nullptr, u" ["_qs + address + u']', depth});
    }

    void pushChildren(const HtmlNode *node, int depth)
    {
        // Pushed last to first, so the first child is popped first and document order is kept.
        for (const HtmlNode *child = node->lastChild(); child; child = child->previousSibling())
            _stack.push_back({child, {}, depth + 1});
    }

    const QSet<const HtmlNode *> &_hidden;
    WebUrlGateMemo &_urlGate;
    std::vector<Entry> _stack;
    QString _out;
    bool _shortened;
};

// Lines trimmed, at most one empty line in a row, the whole trimmed.
QString tidiedLines(const QString &text)
{
    QString out;
    out.reserve(text.size());
    // Example: lines "a", " ", "", "b" give "a\n\nb"; the two empty lines count 2, but at most two
    // newlines are written, and leading empty lines write none.
    int emptyLines = 0; // since the last line with text
    for (QStringView line : QStringView(text).split(u'\n')) {
        const QStringView trimmed = trimmedView(line);
        if (trimmed.isEmpty()) {
            ++emptyLines;
            continue;
        }
        if (!out.isEmpty())
            out += QString(std::min(emptyLines + 1, 2), u'\n');
        out += trimmed;
        emptyLines = 0;
    }
    return out;
}

} // namespace

QString readableTextOf(const HtmlDocument &document, const QSet<const HtmlNode *> &hidden)
{
    const ReadableTextWalk walk(document, hidden);
    const QString text = tidiedLines(walk.output());
    // An empty result, even from a shortened walk, becomes the fixed sentence without the notice.
    if (text.isEmpty())
        return kNoReadableText;
    return walk.shortened() ? text + kShortenedNotice : text;
}

QString readableHtmlText(const QString &html)
{
    if (utf8SizeOver(html, kMaxInputBytes))
        return kOverLimit;
    const HtmlDocument document = HtmlDocument::parse(html);
    return readableTextOf(document, hiddenEmailElements(document));
}

QString readableMessageSource(const std::optional<QString> &html, const std::optional<QString> &plain,
                              const QString **source)
{
    *source = nullptr;
    const bool hasHtml = html && !isBlankText(*html);
    const bool hasPlain = plain && !isBlankText(*plain);
    if (hasPlain && !looksLikeHtmlMessage(*plain))
        return *plain;
    if (hasHtml)
        *source = &*html;
    else if (hasPlain)
        *source = &*plain;
    else
        return kNoTextBody;
    // An over-limit source is cleared again, so callers that check source never parse it.
    if (utf8SizeOver(**source, kMaxInputBytes)) {
        *source = nullptr;
        return kOverLimit;
    }
    return {};
}

QString readableMessageBody(const std::optional<QString> &html, const std::optional<QString> &plain)
{
    const QString *source = nullptr;
    const QString answer = readableMessageSource(html, plain, &source);
    if (!source)
        return answer;
    const HtmlDocument document = HtmlDocument::parse(*source);
    return readableTextOf(document, hiddenEmailElements(document));
}

} // namespace veltrano::content
