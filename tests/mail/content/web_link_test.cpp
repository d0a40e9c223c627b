#include "core/errors.h"
#include "mail/content/message_text_section.h"
#include "mail/content/url_gate.h"
#include "mail/content/web_link.h"
#include "mail/content/web_link_launcher.h"
#include "support/scripted_url_opener.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace veltrano::content {
namespace {

QStringList linkTexts(const QString &text, bool atStart = true, bool atEnd = true)
{
    QStringList texts;
    for (const WebLink &link : webLinks(text, atStart, atEnd)) {
        EXPECT_LT(link.start, link.end);
        texts << text.mid(link.start, link.end - link.start);
    }
    return texts;
}

TEST(WebLinks, TrimsSentencePunctuationAndUnbalancedBrackets)
{
    const struct {
        const char16_t *text;
        QStringList links;
    } cases[] = {
        {u"see (https://a.example/x).", {u"https://a.example/x"_qs}},
        {u"https://a.example/wiki/A_(b)). and", {u"https://a.example/wiki/A_(b)"_qs}},
        {u"[http://a.example/{x}]!, next", {}}, // "{" is refused by the gate
        {u"[http://a.example/x]!, next", {u"http://a.example/x"_qs}},
        {u"Ask https://a.example/?  or https://a.example/b: done", {u"https://a.example/?"_qs, u"https://a.example/b:"_qs}},
        {u"<HTTPS://A.example/q>\"http://b.example\"'http://c.example'", {u"HTTPS://A.example/q"_qs, u"http://b.example"_qs, u"http://c.example"_qs}},
        {u"https://user@a.example/ and http://;;;", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(linkTexts(QString::fromUtf16(c.text)), c.links) << QString::fromUtf16(c.text).toStdString();
    EXPECT_EQ(webLinks(u"x https://A.example/y", true, true).at(0).uri.host(), u"a.example");
}

TEST(WebLinks, KeepsTheFirstHundredAndLeavesOutCutEdges)
{
    QString many;
    for (int i = 0; i < 150; ++i)
        many += u"https://a.example/%1 "_qs.arg(i);
    const QList<WebLink> links = webLinks(many, true, true);
    ASSERT_EQ(links.size(), 100);
    EXPECT_EQ(links.back().uri.path(), u"/99");

    const QString text = u"https://a.example/first middle https://b.example/ end https://c.example/last"_qs;
    EXPECT_EQ(linkTexts(text, false, false), QStringList{u"https://b.example/"_qs});
    EXPECT_EQ(linkTexts(text, true, false).size(), 2);
    EXPECT_EQ(linkTexts(text, false, true).size(), 2);

    // A candidate longer than 4,096 units is skipped, the next one is found.
    const QString tooLong = u"https://a.example/"_qs + QString(4100, u'x') + u" https://b.example/"_qs;
    EXPECT_EQ(linkTexts(tooLong), QStringList{u"https://b.example/"_qs});
}

TEST(MessageTextSection, CutsAtSixtyThousandUnitsWithoutSplittingSurrogatePairs)
{
    EXPECT_EQ(messageTextSectionCount(u""), 1);
    EXPECT_EQ(messageTextSection(u"", 0), u"");
    EXPECT_THROW(messageTextSection(u"", 1), ArgumentError);
    EXPECT_THROW(messageTextSection(u"abc", -1), ArgumentError);

    const QString even(120'000, u'a');
    ASSERT_EQ(messageTextSectionCount(even), 2);
    EXPECT_EQ(messageTextSection(even, 0).size(), 60'000);
    EXPECT_EQ(messageTextSection(even, 1).size(), 60'000);
    EXPECT_EQ(messageTextSectionCount(QString(60'000, u'a')), 1);
    EXPECT_EQ(messageTextSectionCount(QString(60'001, u'a')), 2);

    QString paired(59'999, u'a');
    paired += u"\U0001F600"_qs; // units 59,999 and 60,000
    paired += QString(100, u'b');
    const QString first = messageTextSection(paired, 0);
    const QString second = messageTextSection(paired, 1);
    EXPECT_EQ(first.size(), 59'999);
    EXPECT_TRUE(second.startsWith(u"\U0001F600"_qs));
    EXPECT_EQ(first + second, paired);
}

TEST(WebLinkLauncher, OpensOnlyWhatPassesTheGate)
{
    test::ScriptedUrlOpener opener;
    const WebLinkLauncher launcher(opener);
    for (const char *refused : {"javascript:alert(1)", "file:///etc/passwd", "data:text/html,x", "https://@a.example/",
                                "https://a.example:0/"}) {
        EXPECT_FALSE(launcher.open(QUrl(QString::fromUtf8(refused)))) << refused;
    }
    EXPECT_TRUE(opener.opened.isEmpty());

    EXPECT_TRUE(launcher.open(*safeWebUrl(u"HTTPS://A.example/x?y=1"_qs)));
    opener.answer = false;
    EXPECT_FALSE(launcher.open(QUrl(u"https://b.example/"_qs)));
    EXPECT_EQ(opener.opened, QStringList({u"https://a.example/x?y=1"_qs, u"https://b.example/"_qs}));
    opener.raise = true;
    EXPECT_THROW(launcher.open(QUrl(u"https://c.example/"_qs)), std::runtime_error);
}

} // namespace
} // namespace veltrano::content
