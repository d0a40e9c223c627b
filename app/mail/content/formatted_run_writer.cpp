/*
 * Turns a parsed document into formatted runs in a single depth-first walk, started by the
 * constructor. Each element's style is a copy of its parent's, extended by withMarks. Text reaches
 * the run list only through add, which merges it into the last run when the marks match and cuts
 * it at the text limit. A stack of list entries supplies item markers, and _cellText remembers
 * which table cells hold text. Every limit (depth, nodes, text units, runs, pictures) only sets
 * _truncated and stops adding, so the walk never fails on content.
 */
#include "mail/content/formatted_run_writer.h"

#include "core/unicode_whitespace.h"
#include "mail/content/content_text.h"
#include "mail/content/formatted_body_format.h"
#include "mail/content/html_document.h"
#include "mail/content/message_text_elements.h"
#include "mail/content/name_set.h"
#include "mail/content/safe_message_html.h"
#include "mail/content/url_gate.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace veltrano::content {
namespace {

// Nodes deeper than this are not visited, their subtrees included, and the result is marked
// truncated.
constexpr int kMaxDepth = 256;
// Counted per visited node, the refused ones included, so exactly this many nodes are walked.
constexpr qsizetype kMaxNodes = 100'000;
constexpr qint64 kMaxListStart = 9'999;

// These elements get a line break before and after their content. Table cells are handled
// separately in walkElement.
bool isBlockElement(const QString &name)
{
    static const NameSet names = {u"p",  u"div", u"section", u"article", u"header", u"footer", u"blockquote",
                                  u"pre", u"h1",  u"h2",      u"h3",      u"h4",     u"h5",     u"h6",
                                  u"ul",  u"ol",  u"li",      u"dl",      u"dt",     u"dd",     u"table",
                                  u"tr"};
    return names.contains(name);
}

// The whitespace class as text, spliced into the patterns below where "\s" would stand.
QString ecmaSpace()
{
    return QString::fromUtf16(kEcmaWhitespaceClass);
}

// Whether `text` holds `word` (ASCII lower case) in any letter case. No
// letter outside ASCII folds to the letters that these words begin with, so
// only those start a comparison.
bool mentions(QStringView text, QStringView word)
{
    // `word` must not be empty. OR-ing 0x20 lowers an ASCII capital, so "TEXT-align" still starts
    // a full comparison at its "T".
    const char16_t first = word[0].unicode();
    for (qsizetype i = 0; i + word.size() <= text.size(); ++i) {
        if ((text[i].unicode() | 0x20) == first && text.sliced(i).startsWith(word, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// "center" sets the centre mark, "right" the right one, "left" takes the
// mark away; the "align" attribute, when present, wins over the style.
void applyAlignment(const HtmlNode *element, FormattedRunStyle &style)
{
    // Built once. The first match decides, and a style with no match captures an empty value,
    // which leaves the alignment unchanged. For example, "text-align : Center" gives "center" and
    // alignment 1.
    static const QRegularExpression textAlign(u"text-align"_qs + ecmaSpace() + u"*:"_qs + ecmaSpace()
                                                  + u"*(left|center|right)"_qs,
                                              QRegularExpression::CaseInsensitiveOption);
    QString value;
    // Any align attribute stops the style from being read, even one like "justify" that changes
    // nothing.
    if (const QString *align = element->findAttribute(u"align")) {
        value = align->toLower();
    } else if (const QString *css = element->findAttribute(u"style"); css && mentions(*css, u"text-align")) {
        value = textAlign.match(*css).captured(1).toLower();
    } else {
        return;
    }
    if (value == u"center")
        style.alignment = 1;
    else if (value == u"right")
        style.alignment = 2;
    else if (value == u"left")
        style.alignment = 0;
}

bool looksLikeButton(const HtmlNode *anchor)
{
    // Matches "background:", "background-color:" or "padding:". "background-image:" does not
    // match, because "-image" comes before the colon.
    static const QRegularExpression buttonStyle(u"(?:background(?:-color)?|padding)"_qs + ecmaSpace() + u"*:"_qs,
                                                QRegularExpression::CaseInsensitiveOption);
    return anchor->attribute(u"role").toLower() == u"button"
        || buttonStyle.match(anchor->attribute(u"style")).hasMatch();
}

// Only one mark branch applies per element, while alignment applies to every element. A link the
// gate refuses leaves any inherited link in place.
FormattedRunStyle withMarks(const HtmlNode *element, FormattedRunStyle style, WebUrlGateMemo &gate)
{
    applyAlignment(element, style);
    const QString &name = element->name();
    if (named(name, u"b") || named(name, u"strong") || named(name, u"dt"))
        style.bold = true;
    else if (named(name, u"i") || named(name, u"em") || named(name, u"blockquote"))
        style.italic = true;
    else if (named(name, u"u"))
        style.underline = true;
    else if (named(name, u"s") || named(name, u"strike") || named(name, u"del"))
        style.strike = true;
    else if (named(name, u"code") || named(name, u"pre"))
        style.code = true;
    else if (name.size() == 2 && name[0] == u'h' && name[1] >= u'1' && name[1] <= u'6') {
        // "h4" gives '4' - '0' = 4.
        style.heading = name[1].unicode() - u'0';
        style.bold = true;
    } else if (named(name, u"a")) {
        if (const auto url = gate(element->attribute(u"href"))) {
            style.link = url->text;
            if (looksLikeButton(element))
                style.button = true;
        }
    }
    return style;
}

// An ordered list's first number: the "start" attribute as a whole number
// within -9999..9999, else 1.
qint64 listStart(const HtmlNode *list)
{
    const std::optional<QString> start = list->attributeValue(u"start");
    if (!start)
        return 1;
    // Surrounding white space is ignored, so " 12 " gives 12. A value like "10000" falls outside
    // the range and gives 1.
    const QStringView digits = trimmedView(*start);
    if (digits.isEmpty() || digits.size() > 6)
        return 1;
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok, 10);
    return ok && value >= -kMaxListStart && value <= kMaxListStart ? value : 1;
}

} // namespace

void boundPictureSize(std::optional<int> &width, std::optional<int> &height)
{
    // A missing side counts as 0 here. Width 8192 and height 1000 give a scale of 0.5, so the
    // result is 4096 by 500.
    const int larger = std::max(width.value_or(0), height.value_or(0));
    if (larger <= kMaxPictureSize)
        return;
    const double scale = double(kMaxPictureSize) / larger;
    auto bound = [&](std::optional<int> &side) {
        if (side)
            side = std::clamp(int(std::lround(*side * scale)), kMinPictureSize, kMaxPictureSize);
    };
    if (width && height) {
        bound(width);
        bound(height);
    } else {
        // One side known: only it is bounded.
        for (std::optional<int> *side : {&width, &height}) {
            // For example, width 5000 with no height becomes 4096.
            if (*side)
                **side = std::min(**side, kMaxPictureSize);
        }
    }
}

FormattedRunWriter::FormattedRunWriter(const HtmlDocument &document, const QSet<const HtmlNode *> &hidden)
    : _hidden(hidden), _urlGate(document.urlGate()), _truncated(document.truncated())
{
    // _truncated starts from the document's own flag, so a document already cut stays marked even
    // if the walk hits no limit.
    walk(document.document(), 0, FormattedRunStyle{}, false);
}

void FormattedRunWriter::walk(const HtmlNode *node, int depth, const FormattedRunStyle &style, bool preformatted)
{
    // Depth is checked before the node count, so nodes refused for depth are not counted.
    if (depth > kMaxDepth) {
        _truncated = true;
        return;
    }
    const bool overNodes = _nodes >= kMaxNodes;
    ++_nodes;
    if (overNodes || _total >= kMaxFormattedTextUnits) {
        _truncated = true;
        return;
    }
    if (node->isText()) {
        walkText(node, style, preformatted);
    } else if (node->isElement()) {
        walkElement(node, depth, style, preformatted);
    } else {
        // Any node that is neither text nor element only passes its children on, one level deeper.
        for (const HtmlNode *child = node->firstChild(); child; child = child->nextSibling())
            walk(child, depth + 1, style, preformatted);
    }
}

void FormattedRunWriter::walkText(const HtmlNode *node, const FormattedRunStyle &style, bool preformatted)
{
    if (preformatted) {
        add(node->data(), style);
        return;
    }
    // Blank text still adds one space, but only when it would separate content: not at the start,
    // not after a picture and not after white space.
    const QString text = collapseWhiteSpaceRuns(node->data());
    if (!isBlankText(text)) {
        add(text, style);
        return;
    }
    // White space between inline content: one space, unless the text so
    // far already ends in one or a picture ends it.
    if (!_runs.empty() && !_runs.back().isPicture()
        && (_runs.back().text.isEmpty() || !isEcmaWhitespace(_runs.back().text.back().unicode())))
        add(u" ", style);
}

void FormattedRunWriter::walkElement(const HtmlNode *element, int depth, const FormattedRunStyle &inherited,
                                     bool preformatted)
{
    // A left-out element is skipped together with all its descendants.
    if (isLeftOutOfText(element, _hidden))
        return;
    const QString &name = element->name();
    if (named(name, u"br")) {
        newline();
        return;
    }
    if (named(name, u"hr")) {
        newline();
        // A rule of 20 U+2500 characters on its own line, in the inherited style.
        add(QString(20, QChar(0x2500)), inherited);
        newline();
        return;
    }
    if (named(name, u"img")) {
        addImage(element, inherited);
        return;
    }
    const bool block = isBlockElement(name);
    // This line break comes before the element's marks are applied, so it carries the default
    // style.
    if (block)
        newline();
    const FormattedRunStyle style = withMarks(element, inherited, _urlGate);
    const bool list = named(name, u"ul") || named(name, u"ol");
    if (named(name, u"ul"))
        _lists.push_back({});
    else if (named(name, u"ol"))
        _lists.push_back({listStart(element)});
    // Level is the list nesting minus one, giving two spaces of indent per level. For example, an
    // item of `<ol start="3">` inside a `<ul>` gets "  3. ", and the counter moves to 4. An item
    // outside any list gets an unindented bullet.
    if (named(name, u"li")) {
        const qsizetype level = std::max<qsizetype>(0, qsizetype(_lists.size()) - 1);
        QString marker = u"\u2022 "_qs;
        if (!_lists.empty() && _lists.back().next)
            marker = QString::number((*_lists.back().next)++) + u". "_qs;
        add(QString(2 * level, u' ') + marker, style);
    } else if (named(name, u"dd")) {
        add(u"  ", style);
    } else if (named(name, u"blockquote")) {
        add(u"\u2502 ", style);
    }
    // Preformatted text is inherited by every descendant of a pre.
    const bool childPreformatted = preformatted || named(name, u"pre");
    for (const HtmlNode *child = element->firstChild(); child; child = child->nextSibling())
        walk(child, depth + 1, style, childPreformatted);
    // Popped after the children, so a nested list's counter never touches its parent's.
    if (list)
        _lists.pop_back();
    // A cell with only white space adds no line break, so empty layout cells do not stack blank
    // lines.
    if ((named(name, u"td") || named(name, u"th")) && cellHasText(element))
        newline();
    if (block)
        newline();
}

// Whether the cell's whole text content (hidden and skipped parts included)
// holds more than white space. Inner cells are walked, and so answered,
// before their outer cell asks, so each node is looked at about once.
bool FormattedRunWriter::cellHasText(const HtmlNode *cell)
{
    bool found = false;
    // Inner cells already answered are skipped whole with nextSkippingChildren. The answers stay
    // in _cellText for the writer's lifetime.
    for (const HtmlNode *node = cell->firstChild(); node && !found;) {
        if (node->isElement(u"td") || node->isElement(u"th")) {
            const auto known = _cellText.constFind(node);
            if (known != _cellText.constEnd()) {
                found = *known;
                node = node->nextSkippingChildren(cell);
                continue;
            }
        }
        found = node->isText() && !isBlankText(node->data());
        node = node->nextInScope(cell);
    }
    _cellText.insert(cell, found);
    return found;
}

void FormattedRunWriter::add(QStringView text, const FormattedRunStyle &style)
{
    if (text.isEmpty())
        return;
    // The run limit is checked even when the text would merge into the last run.
    if (_total >= kMaxFormattedTextUnits || qsizetype(_runs.size()) >= kMaxFormattedRuns) {
        _truncated = true;
        return;
    }
    // For example, with _total at 59,990 and a limit of 60,000, a 25-unit text keeps its first 10
    // units. If leadingUnits leaves nothing, nothing is added.
    if (text.size() > kMaxFormattedTextUnits - _total) {
        text = leadingUnits(text, kMaxFormattedTextUnits - _total);
        _truncated = true;
        if (text.isEmpty())
            return;
    }
    // Picture runs are never extended. Text after a picture always starts a new run.
    if (!_runs.empty() && !_runs.back().isPicture() && _runs.back().style == style)
        _runs.back().text += text;
    else
        _runs.push_back(FormattedRun{text.toString(), style, {}, {}, {}, {}});
    _total += text.size();
}

void FormattedRunWriter::newline()
{
    // Nested blocks closing together, such as `</p></div>`, give one line break, not two. Newlines
    // inside added text are not affected.
    if (!_runs.empty() && _runs.back().text.endsWith(u'\n'))
        return;
    add(u"\n", FormattedRunStyle{});
}

void FormattedRunWriter::addImage(const HtmlNode *picture, const FormattedRunStyle &style)
{
    if (_pictures >= kMaxFormattedPictures || qsizetype(_runs.size()) >= kMaxFormattedRuns) {
        _truncated = true;
        return;
    }
    // Pictures by content id and plain-http pictures are never fetched.
    const std::optional<WebUrlGateMemo::Answer> url = _urlGate(picture->attribute(u"src"));
    // The gate refuses the address, or the address is plain http: the picture is dropped silently,
    // without marking truncation.
    if (!url || !url->https)
        return;
    // Styles are read loosely here: "max-width" and "line-height" count too,
    // so that a picture squeezed to a dot by any of them is left out.
    const QString css = picture->attribute(u"style");
    std::optional<int> width = _pixelDimension(picture->attribute(u"width"));
    std::optional<int> height = _pixelDimension(picture->attribute(u"height"));
    const std::optional<int> styleWidth = _styleDimension(css, u"width", true);
    const std::optional<int> styleHeight = _styleDimension(css, u"height", true);
    // Any side under the minimum, from an attribute or the style, drops the whole picture. Width 1
    // is enough.
    for (const std::optional<int> &size : {width, height, styleWidth, styleHeight}) {
        if (size && *size < kMinPictureSize)
            return;
    }
    // A size attribute wins over the style's value for the same side.
    if (!width)
        width = styleWidth;
    if (!height)
        height = styleHeight;
    boundPictureSize(width, height);

    QString alt = pictureAltText(picture);
    if (alt.size() > kMaxPictureAltUnits)
        alt = leadingUnits(alt, kMaxPictureAltUnits - 1).toString() + QChar(0x2026);
    FormattedRunStyle kept;
    kept.link = style.link;
    kept.alignment = style.alignment;
    // The alt text is counted but not checked against the text limit here.
    _total += alt.size();
    _runs.push_back(FormattedRun{QString(), kept, url->text, std::move(alt), width, height});
    ++_pictures;
}

void FormattedRunWriter::removeLastRun()
{
    // Requires at least one run. A picture run's alt text stays counted, since only `text` is
    // subtracted.
    _total -= _runs.back().text.size();
    _runs.pop_back();
}

void FormattedRunWriter::shortenLastRun(qsizetype units)
{
    QString &text = _runs.back().text;
    const qsizetype before = text.size();
    // For example, a 10-unit text shortened by 3 keeps its first 7 units, and the count drops by
    // the units actually removed.
    text = leadingUnits(text, before - units).toString();
    _total -= before - text.size();
    if (text.isEmpty())
        _runs.pop_back();
}

} // namespace veltrano::content
