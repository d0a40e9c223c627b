/*
 * Tests for hiddenEmailElements, which returns the nodes of a parsed document that are hidden by
 * display none, visibility hidden or collapse, or zero opacity. Declarations from style sheets and
 * inline styles are weighed against each other by the usual cascade. hiddenIds turns the returned
 * node set into element ids in document order. The cases check the cascade ranking, how values are
 * parsed, and the limits on how many sheets and rules are read.
 */
#include "mail/content/hidden_email_elements.h"
#include "mail/content/html_document.h"
#include "mail/content/html_selector.h"

#include <gtest/gtest.h>

namespace veltrano::content {
namespace {

// The ids of the hidden elements that carry an id, in document order.
QStringList hiddenIds(const QString &html)
{
    // The returned set holds node pointers into this document, so it must be used while the
    // document is alive.
    const HtmlDocument document = HtmlDocument::parse(html);
    const QSet<const HtmlNode *> hidden = hiddenEmailElements(document);
    QStringList ids;
    // Walking "[id]" in document order gives a stable order to compare, whatever order the set
    // has.
    for (const HtmlNode *node : document.select(*HtmlSelector::parse(u"[id]"))) {
        if (hidden.contains(node))
            ids << node->attribute(u"id");
    }
    return ids;
}

TEST(HiddenEmailElements, FollowsRanksImportanceAndOrder)
{
    // The span.tie rules share one rank, so the later "visible" wins. The repeated "#late" rule
    // keeps that element hidden.
    const QString sheet = u"<style>"
                          u"p { display: block }"
                          u".x { display: none }"
                          u".imp { display: none !important }"
                          u"#late, span.tie { visibility: hidden } span.tie { visibility: visible }"
                          u"#late { visibility: hidden }"
                          u"</style>"_qs;
    const QString body = u"<p id=classBeatsType class=x>a</p>"
                         u"<p id=inlineBeatsClass class=x style='display:block'>b</p>"
                         u"<p id=importantClassBeatsInline class=imp style='display:block'>c</p>"
                         u"<p id=importantInlineBeatsItBack class=imp style='display:block !important'>d</p>"
                         u"<span id=laterOfEqualRankWins class=tie>e</span>"
                         u"<b id=late>f</b><b id=plain>g</b>"_qs;
    // Inline display:block beats a plain class, but an important class beats plain inline, and
    // important inline wins it back. So only three of the seven ids are hidden.
    EXPECT_EQ(hiddenIds(sheet + body),
              QStringList({u"classBeatsType"_qs, u"importantClassBeatsInline"_qs, u"late"_qs}));
}

TEST(HiddenEmailElements, ReadsTheThreePropertiesAsABrowserWould)
{
    const QString html = u"<div id=none style='DISPLAY:None'>a</div>"
                         u"<div id=collapse style='visibility: collapse'>b</div>"
                         u"<div id=zeroDecimals style='opacity:0.000'>c</div>"
                         u"<div id=percent style='opacity:0%'>d</div>"
                         u"<div id=positive style='opacity:0.01'>e</div>"
                         u"<div id=escaped style='display:n\\6f ne'>f</div>"
                         u"<div id=commented style='opacity:0/* x */'>g</div>"
                         u"<div id=star style='*display:none'>h</div>"
                         u"<div id=empty style='display:'>i</div>"
                         u"<div id=escapedName style='\\64isplay:none'>j</div>"_qs;
    // "0.000" and escaped property names or values count as hidden. "opacity:0%", 0.01, a
    // star-prefixed name and an empty value do not.
    EXPECT_EQ(hiddenIds(html), QStringList({u"none"_qs, u"collapse"_qs, u"zeroDecimals"_qs, u"escaped"_qs,
                                            u"commented"_qs, u"escapedName"_qs}));
}

TEST(HiddenEmailElements, ReadsOnlyPlainSheetsAndSimpleSelectorsWithinItsLimits)
{
    const QString html = u"<style media=print>#printOnly{display:none}</style>"
                         u"<style>"
                         u"div > #child, #a:hover, [id=attr], * { display: none }"
                         u"@media screen { #inMedia { display: none } }"
                         u"div.k#typeClassId, #idAlone { display: none }"
                         u"</style>"
                         u"<div><i id=child>x</i></div><i id=a>x</i><i id=attr>x</i><i id=inMedia>x</i>"
                         u"<div id=typeClassId class=k>x</div><i id=idAlone>x</i><i id=printOnly>x</i>"_qs;
    // No selector using a child combinator, pseudo-class, attribute or universal selector takes
    // effect, and neither do rules inside @media or a sheet with a media attribute. Only type,
    // class and id selectors are read here.
    EXPECT_EQ(hiddenIds(html), QStringList({u"typeClassId"_qs, u"idAlone"_qs}));

    // The 33rd style element is not read.
    QString sheets;
    for (int i = 1; i <= 33; ++i)
        sheets += u"<style>#s%1{display:none}</style>"_qs.arg(i);
    // s32, the last rule read, is hidden, while s33 is not.
    EXPECT_EQ(hiddenIds(sheets + u"<i id=s32>x</i><i id=s33>x</i>"_qs), QStringList{u"s32"_qs});

    // The 513th rule set, counted over all sheets, is not read.
    QString rules = u"<style>"_qs;
    for (int i = 1; i <= 300; ++i)
        rules += u"#r%1{display:none}"_qs.arg(i);
    rules += u"</style><style>"_qs;
    for (int i = 301; i <= 513; ++i)
        rules += u"#r%1{display:none}"_qs.arg(i);
    rules += u"</style><i id=r512>x</i><i id=r513>x</i>"_qs;
    // The count runs across sheets: 300 rules in the first and 213 in the second put r513 just
    // past the 512th.
    EXPECT_EQ(hiddenIds(rules), QStringList{u"r512"_qs});

    // A sheet of more than 131,072 units is not read.
    const QString padding = u"/*"_qs + QString(131'072, u'x') + u"*/"_qs;
    // The padding pushes the sheet over the limit, so even the rule before it is ignored and
    // nothing is hidden.
    EXPECT_TRUE(hiddenIds(u"<style>#big{display:none}"_qs + padding + u"</style><i id=big>x</i>"_qs).isEmpty());
}

} // namespace
} // namespace veltrano::content
