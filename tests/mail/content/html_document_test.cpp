#include "mail/content/html_document.h"
#include "mail/content/html_selector.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <functional>

namespace veltrano::content {
namespace {

QStringList names(const std::vector<HtmlNode *> &nodes)
{
    QStringList result;
    for (const HtmlNode *node : nodes)
        result << node->name() + node->attribute(u"id");
    return result;
}

std::vector<HtmlNode *> select(const HtmlDocument &document, const char *selector, size_t limit = size_t(-1))
{
    const auto parsed = HtmlSelector::parse(QString::fromUtf8(selector));
    EXPECT_TRUE(parsed) << selector;
    return parsed ? document.select(*parsed, limit) : std::vector<HtmlNode *>{};
}

struct TreeShape {
    int depth = 0;
    int nodes = 0;
};

TreeShape shape(const HtmlDocument &document)
{
    TreeShape result;
    std::vector<std::pair<const HtmlNode *, int>> stack{{document.document(), 0}};
    while (!stack.empty()) {
        const auto [node, depth] = stack.back();
        stack.pop_back();
        ++result.nodes;
        result.depth = std::max(result.depth, depth);
        for (const HtmlNode *child = node->firstChild(); child; child = child->nextSibling())
            stack.emplace_back(child, depth + 1);
    }
    return result;
}

QString repeat(const QString &piece, int times)
{
    return piece.repeated(times);
}

TEST(HtmlDocument, BuildsTheStandardTreeWithImpliedElements)
{
    const HtmlDocument document = HtmlDocument::parse(
        u"<!DOCTYPE html><TITLE>T</TITLE><P CLASS='x'>one &amp; <B>two</B><!--c--><table><tr><td>cell</table>"_qs);
    EXPECT_FALSE(document.truncated());
    const HtmlNode *doctype = document.document()->firstChild();
    ASSERT_EQ(doctype->type(), HtmlNode::Type::DocumentType);
    EXPECT_EQ(doctype->name(), u"html");
    const HtmlNode *html = document.documentElement();
    ASSERT_TRUE(html && html->isElement(u"html"));
    EXPECT_EQ(names(html->children()), QStringList({u"head"_qs, u"body"_qs}));
    const HtmlNode *p = select(document, "p").at(0);
    EXPECT_EQ(p->attribute(u"class"), u"x");
    EXPECT_EQ(p->textContent(), u"one & two");
    // The parser adds the implied tbody.
    EXPECT_EQ(select(document, "td").at(0)->parent()->parent()->name(), u"tbody");
    EXPECT_EQ(html->lastChild()->innerHtml(),
              u"<p class=\"x\">one &amp; <b>two</b><!--c--></p><table><tbody><tr><td>cell</td></tr></tbody></table>");
}

TEST(HtmlDocument, SelectsBySimpleSelectorsInDocumentOrder)
{
    const HtmlDocument document = HtmlDocument::parse(
        u"<img id=1 src=a><p id=2 class='a b'><img id=3><span id=s4 class=b></span><IMG id=5 SRC=''>"_qs);
    EXPECT_EQ(names(select(document, "img[src]")), QStringList({u"img1"_qs, u"img5"_qs}));
    EXPECT_EQ(names(select(document, ".b")), QStringList({u"p2"_qs, u"spans4"_qs}));
    EXPECT_EQ(names(select(document, "p.a.b")), QStringList{u"p2"_qs});
    EXPECT_EQ(names(select(document, "#s4")), QStringList{u"spans4"_qs});
    EXPECT_EQ(names(select(document, "*[id='3']")), QStringList{u"img3"_qs});
    EXPECT_EQ(names(select(document, "IMG", 2)), QStringList({u"img1"_qs, u"img3"_qs}));
    for (const char *bad : {"p > a", "a:hover", "a b", "[x", ".", ""})
        EXPECT_FALSE(HtmlSelector::parse(QString::fromUtf8(bad))) << bad;
}

TEST(HtmlDocument, EditsAndSerialisesAsTheFragmentAlgorithmSays)
{
    HtmlDocument document = HtmlDocument::parse(
        u"<div id=d title='a\"b'>x<script>if (a < b) {}</script><br><img src=i onerror=e>\u00a0<style>p>a{}</style></div>"_qs);
    HtmlNode *div = select(document, "div").at(0);
    select(document, "script").at(0)->remove();
    HtmlNode *img = select(document, "img").at(0);
    const std::vector<HtmlAttribute> taken = img->takeAttributes();
    ASSERT_EQ(taken.size(), 2u);
    img->setAttribute(u"alt"_qs, u"<&>"_qs);
    img->setAttribute(taken[0].name, taken[0].value);
    img->setAttribute(u"alt"_qs, u"<&>\""_qs); // replaces in place
    EXPECT_EQ(div->innerHtml(), u"x<br><img alt=\"&lt;&amp;&gt;&quot;\" src=\"i\">&nbsp;<style>p>a{}</style>");
    div->removeAttribute(u"id");
    EXPECT_EQ(select(document, "body").at(0)->innerHtml(),
              u"<div title=\"a&quot;b\">x<br><img alt=\"&lt;&amp;&gt;&quot;\" src=\"i\">&nbsp;<style>p>a{}</style></div>");
    // The walk stays inside its scope and skips what was removed.
    QStringList walked;
    for (const HtmlNode *node : descendants(div))
        walked << (node->isElement() ? node->name() : node->data());
    EXPECT_EQ(walked, QStringList({u"x"_qs, u"br"_qs, u"img"_qs, u"\u00a0"_qs, u"style"_qs, u"p>a{}"_qs}));
}

// Milliseconds to parse a benign megabyte of flat paragraphs, measured once
// in this run: the baseline that absorbs sanitiser cost and machine load.
qint64 benignMegabyteMs()
{
    static const qint64 ms = [] {
        QString html;
        while (html.size() < (1 << 20))
            html += u"<p>plain paragraph text</p>"_qs;
        QElapsedTimer timer;
        timer.start();
        HtmlDocument::parse(html);
        return std::max<qint64>(1, timer.elapsed());
    }();
    return ms;
}

// Times one parse against the baseline. Without the guard these inputs take
// minutes and gigabytes, hundreds of times the baseline; with it they stay
// within a small multiple. The real times are printed.
HtmlDocument timedParse(const QString &html, const char *what)
{
    const qint64 baseline = benignMegabyteMs();
    QElapsedTimer timer;
    timer.start();
    HtmlDocument document = HtmlDocument::parse(html);
    const qint64 ms = timer.elapsed();
    std::printf("  %s: %lld ms for %lld UTF-16 units (benign megabyte: %lld ms)\n", what,
                static_cast<long long>(ms), static_cast<long long>(html.size()), static_cast<long long>(baseline));
    EXPECT_LT(ms, std::max<qint64>(2000, 40 * baseline)) << what;
    return document;
}

TEST(HtmlNestingGuard, FlattensANestingBombAndKeepsWhatFollows)
{
    const HtmlDocument bomb = timedParse(repeat(u"<div>"_qs, 50'000) + u"deep"_qs + repeat(u"</div>"_qs, 50'000)
                                             + u"<p>after</p>"_qs,
                                         "50,000 nested div");
    EXPECT_FALSE(bomb.truncated());
    const TreeShape s = shape(bomb);
    EXPECT_GT(s.depth, 300); // deeper than the content rules' 256 levels
    EXPECT_LE(s.depth, 513); // elements within 512 levels, and their text
    EXPECT_EQ(select(bomb, "body").at(0)->textContent(), u"deepafter");
    EXPECT_EQ(select(bomb, "p").at(0)->parent()->name(), u"body");

    // 300 levels are far from the limit: the tree is the standard one.
    const HtmlDocument deep = HtmlDocument::parse(repeat(u"<div>"_qs, 300) + u"end"_qs);
    EXPECT_FALSE(deep.truncated());
    EXPECT_EQ(shape(deep).depth, 300 + 3); // document > html > body > 300 divs > text
}

// Where text lands once a nest past the depth limit is left: as the standard
// tree has it, whatever the deep elements were and however they were closed.
TEST(HtmlNestingGuard, TextAfterADeepNestLandsInItsStandardPlace)
{
    const QString divs = repeat(u"<div>"_qs, 600);
    const QString closed = divs + u"deep"_qs + repeat(u"</div>"_qs, 600);
    const struct {
        QString html;
        const char *text; // the text looked for
        const char *parent; // its parent element, name and id
    } cases[] = {
        {u"<div id=outer>"_qs + closed + u"tail</div>after"_qs, "tail", "divouter"},
        {u"<div id=outer>"_qs + closed + u"tail</div>after"_qs, "after", "body"},
        // Unclosed divs end with their cell, row, list item or block.
        {u"<table><tr><td>"_qs + divs + u"<td id=b>second</table>"_qs, "second", "tdb"},
        {u"<table><tr><td>"_qs + divs + u"</td><td id=b>second</table>"_qs, "second", "tdb"},
        {u"<ul><li>a"_qs + divs + u"</li><li id=b>b</ul>"_qs, "b", "lib"},
        {u"<section id=s>"_qs + divs + u"</section>after"_qs, "after", "body"},
        // A deep table keeps its cells to itself; a deep span stops no div.
        {u"<table><tr><td id=a>"_qs + repeat(u"<div>"_qs, 520) + u"<table><tr><td>x</td></tr></table>"_qs
             + repeat(u"</div>"_qs, 520) + u"tail"_qs,
         "tail", "tda"},
        {u"<div id=outer>"_qs + repeat(u"<span>"_qs, 600) + u"x</div>after"_qs, "after", "body"},
        // Misnested end tags of deep elements are ignored, as past a div.
        {u"<span id=s>"_qs + divs + u"</span>x</span>"_qs + repeat(u"</div>"_qs, 600) + u"y</span>z"_qs, "y",
         "spans"},
        // A deep "style" and "title" keep their raw text out of the tree.
        {u"<div id=d>"_qs + divs + u"<style>a{}</style><title>t</title>"_qs + repeat(u"</div>"_qs, 600) + u"end"_qs,
         "end", "divd"},
    };
    for (const auto &c : cases) {
        const HtmlDocument document = HtmlDocument::parse(c.html);
        EXPECT_FALSE(document.truncated()) << c.text;
        EXPECT_LE(shape(document).depth, 513) << c.text;
        const HtmlNode *found = nullptr;
        for (const HtmlNode *node : descendants(document.document())) {
            if (node->isText() && node->data().contains(QString::fromUtf8(c.text)))
                found = node;
        }
        ASSERT_TRUE(found) << c.text;
        EXPECT_EQ(found->parent()->name() + found->parent()->attribute(u"id"), QString::fromUtf8(c.parent))
            << c.text;
        EXPECT_FALSE(document.documentElement()->textContent().contains(u"a{}")) << c.text;
    }
}

TEST(HtmlNestingGuard, LeavingOutDeepTagsMakesNoNewMarkup)
{
    // Without the tag between them, "<" and "b>" would read as a start tag,
    // and "&amp" and ";" as one reference.
    const HtmlDocument document = HtmlDocument::parse(repeat(u"<div>"_qs, 600) + u"x<<i>b>y &amp<i>;"_qs);
    EXPECT_TRUE(select(document, "b").empty());
    EXPECT_TRUE(select(document, "i").empty());
    EXPECT_TRUE(document.documentElement()->textContent().endsWith(u"x<b>y &;"))
        << document.documentElement()->textContent().right(20).toStdString();
}

// gumbo 0.10.1 puts the text before "</form>" after the form; the standard
// tree keeps it inside.
TEST(HtmlDocument, FormsKeepTheirText)
{
    const struct {
        QString html;
        QString inForm; // the form's text content
        QString after; // the text of the body after the form
    } cases[] = {
        {u"<form>text</form>after"_qs, u"text"_qs, u"after"_qs},
        {u"<form>only text</form>"_qs, u"only text"_qs, u""_qs},
        {u"<form><div>a</div>b</form>c"_qs, u"ab"_qs, u"c"_qs},
        {u"<form>t&amp;x\r\ny</form>z"_qs, u"t&x\ny"_qs, u"z"_qs},
        {u"<form>a<td title='</form>'>b</span>c</form>d<p>e"_qs, u"abc"_qs, u"de"_qs},
        {u"<form>a</form>b</form>c"_qs, u"a"_qs, u"bc"_qs},
        {u"<form>a<!--c-->b</form>c"_qs, u"ab"_qs, u"c"_qs},
        {u"<form><span>a</form>b</span>c"_qs, u"ab"_qs, u"c"_qs},
        {u"<form></form>x"_qs, u""_qs, u"x"_qs},
    };
    for (const auto &c : cases) {
        const HtmlDocument document = HtmlDocument::parse(c.html);
        const std::vector<HtmlNode *> forms = select(document, "form");
        ASSERT_EQ(forms.size(), 1u) << c.html.toStdString();
        EXPECT_EQ(forms[0]->textContent(), c.inForm) << c.html.toStdString();
        QString after;
        for (const HtmlNode *node = forms[0]->nextSibling(); node; node = node->nextSibling())
            after += node->textContent();
        EXPECT_EQ(after, c.after) << c.html.toStdString();
    }
}

TEST(HtmlNestingGuard, BoundsHostileMegabyteDocuments)
{
    const int megabyte = 1 << 20;
    const QString deepDivs = repeat(u"<div>"_qs, 500);
    struct Case {
        const char *what;
        QString html;
    };
    const std::vector<Case> cases = {
        // Stack scans at the deepest allowed level, for every token.
        {"list items under 500 divs", deepDivs + repeat(u"<li></li>"_qs, (megabyte - 2500) / 9)},
        {"end tags under 500 spans", repeat(u"<span>"_qs, 500) + repeat(u"</x>"_qs, (megabyte - 3000) / 4)},
        // Formatting elements re-opened in every paragraph.
        {"re-opened formatting", [] {
             QString html;
             for (int i = 0; html.size() < (1 << 20); ++i)
                 html += u"<p><b id=%1>x</p>"_qs.arg(i);
             return html;
         }()},
        // The parser compares every attribute with all before it.
        {"attributes", u"<div"_qs + [] {
             QString attributes;
             for (int i = 0; attributes.size() < (1 << 20); ++i)
                 attributes += u" a%1"_qs.arg(i);
             return attributes;
         }() + u">"_qs},
        {"formatting in a table", u"<table>"_qs + repeat(u"<b>x"_qs, megabyte / 4)},
        {"anchors around blocks", repeat(u"<a><div>"_qs, megabyte / 8)},
    };
    for (const Case &c : cases) {
        const HtmlDocument document = timedParse(c.html, c.what);
        const TreeShape s = shape(document);
        EXPECT_LE(s.depth, 520) << c.what;
        EXPECT_LE(s.nodes, 900'000) << c.what;
    }
}

TEST(HtmlNestingGuard, LeavesSloppyButShallowMessagesWhole)
{
    // Unclosed fonts in every paragraph stay shallow thanks to the Noah's Ark
    // clause; unclosed list items, cells and paragraphs close each other.
    const QString sloppy = repeat(u"<p><font face=Arial><b>text</p>"_qs, 3000)
        + repeat(u"<ul><li>a<li>b</ul>"_qs, 3000) + u"<table>"_qs + repeat(u"<tr><td>a<td>b"_qs, 3000)
        + u"</table>"_qs + repeat(u"<b><p>x</b>y</p>"_qs, 3000) + u"<p>end"_qs;
    const HtmlDocument document = HtmlDocument::parse(sloppy);
    EXPECT_FALSE(document.truncated());
    EXPECT_LT(shape(document).depth, 20);
    EXPECT_EQ(select(document, "p").back()->textContent(), u"end");
}

} // namespace
} // namespace veltrano::content
