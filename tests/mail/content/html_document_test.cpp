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

TEST(HtmlNestingGuard, CutsANestingBombAndKeepsDepthVisibleToTheContentRules)
{
    const HtmlDocument bomb = timedParse(repeat(u"<div>"_qs, 50'000) + u"deep"_qs, "50,000 nested div");
    EXPECT_TRUE(bomb.truncated());
    const TreeShape s = shape(bomb);
    EXPECT_GT(s.depth, 300); // deeper than the content rules' 256 levels
    EXPECT_LE(s.depth, 512);

    // 300 levels are far from the cut: nothing is lost.
    const HtmlDocument deep = HtmlDocument::parse(repeat(u"<div>"_qs, 300) + u"end"_qs);
    EXPECT_FALSE(deep.truncated());
    EXPECT_EQ(shape(deep).depth, 300 + 3); // document > html > body > 300 divs > text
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
