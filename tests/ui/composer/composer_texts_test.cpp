/*
 * Checks the text helpers the composer uses when it opens: the subject prefix for a reply or
 * forward, the starting body with signature and then a quote or forward header, the 60,000-unit
 * limit beyond which the quoted original is shortened, the width at which the composer becomes a
 * dialog, and the window title. Each test builds its original through one helper and compares
 * exact strings, so any change to wording, spacing or separators in the helpers must be matched
 * here.
 */
#include "ui/composer/composer_texts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace veltrano::composer {
namespace {

// Builds an original with a fixed sender, a time with milliseconds, two To addresses and a
// formatted body, so the expected attribution and forward header can be written out in full; the
// default two-line body shows that quoting works line by line.
MailItem original(const QString &subject, const QString &body = QStringLiteral("line one\nline two"))
{
    MailItem::Fields f;
    f.from = QStringLiteral("Ann Example");
    f.email = QStringLiteral("ann@example.org");
    f.subject = subject;
    f.body = body;
    f.formattedBody = QStringLiteral("<p>formatted</p>");
    f.date = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89));
    // The order of these addresses is the order expected in the forward header's To line.
    f.toAddresses = {QStringLiteral("me@example.org"), QStringLiteral("bob@example.org")};
    return MailItem(std::move(f));
}

TEST(ComposerTexts, SubjectPrefixes)
{
    struct Case {
        const char *subject;
        bool forward;
        const char *expected;
    };
    // Rows are subject, forward flag, expected result. An existing Re or Fwd prefix in any case is
    // left alone for its own mode, even after leading spaces and without a space after the colon.
    // Fw: is not taken as a forward prefix, a reply prefix does not stop Fwd from being added, and
    // a word that merely starts with Re still gets a prefix. An empty subject stays empty in both
    // modes.
    const Case cases[] = {
        {"Hello", false, "Re: Hello"},     {"RE: Hello", false, "RE: Hello"}, {"  re:Hello", false, "  re:Hello"},
        {"Re: Hello", true, "Fwd: Re: Hello"}, {"Fw: x", true, "Fwd: Fw: x"},  {"FWD: x", true, "FWD: x"},
        {"Reply soon", false, "Re: Reply soon"}, {"", false, ""},              {"", true, ""},
    };
    for (const Case &c : cases) {
        const MailItem m = original(QString::fromUtf8(c.subject));
        EXPECT_EQ(initialSubject(&m, c.forward), QString::fromUtf8(c.expected)) << c.subject << " " << c.forward;
    }
    // Without an original there is no subject to prefix.
    EXPECT_EQ(initialSubject(nullptr, false), QString());
}

TEST(ComposerTexts, BodiesStartWithSignatureThenQuoteOrForwardHeader)
{
    // With no original the body is two newlines and then the signature; with no signature either,
    // the body is empty rather than two bare newlines.
    EXPECT_EQ(initialBody(nullptr, false, QStringLiteral("Get Veltrano")), QStringLiteral("\n\nGet Veltrano"));
    EXPECT_EQ(initialBody(nullptr, false, QString()), QString());

    const MailItem m = original(QStringLiteral("Hello"));
    // A reply puts the signature first, then an attribution line with the date to the millisecond
    // and the sender's display name, then each body line prefixed with "> ".
    EXPECT_EQ(initialBody(&m, false, QStringLiteral("Sig")),
              QStringLiteral("\n\nSig\n\nOn 2026-03-04 05:06:07.089, Ann Example wrote:\n> line one\n> line two"));

    // The Cc is added by copying the fields, changing them and constructing a new MailItem.
    MailItem withCc = m;
    {
        MailItem::Fields f = m.fields();
        f.ccAddresses = {QStringLiteral("cy@example.org")};
        withCc = MailItem(std::move(f));
    }
    // A forward still begins with two newlines without a signature. It then writes a header block
    // with From as name and address, the date, the subject, To joined by ", " and the Cc line,
    // followed after a blank line by the body unquoted.
    EXPECT_EQ(initialBody(&withCc, true, QString()),
              QStringLiteral("\n\n---------- Forwarded message ----------\nFrom: Ann Example <ann@example.org>\n"
                             "Date: 2026-03-04 05:06:07.089\nSubject: Hello\nTo: me@example.org, bob@example.org\n"
                             "Cc: cy@example.org\n\nline one\nline two"));
}

TEST(ComposerTexts, LongOriginalAtTheLimit)
{
    // Exactly 60,000 UTF-16 units is still quoted in full; one more unit crosses the limit.
    EXPECT_FALSE(needsShortenedQuote(original(QStringLiteral("x"), QString(60'000, u'a'))));
    const MailItem longOne = original(QStringLiteral("x"), QString(60'001, u'a'));
    ASSERT_TRUE(needsShortenedQuote(longOne));

    // Shortening keeps the first 60,000 units, appends a bracketed note after a blank line and
    // drops the formatted body.
    const MailItem shortened = withShortenedQuote(longOne);
    EXPECT_EQ(shortened.body(), QString(60'000, u'a') + QStringLiteral("\n\n[Quoted text shortened to the first "
                                                                      "section of the original message.]"));
    EXPECT_FALSE(shortened.formattedBody().has_value());
    EXPECT_EQ(longOne.body().size(), 60'001); // the workspace's message is unchanged

    // A surrogate pair across the boundary is not split.
    QString pair = QString(59'999, u'a') + QString::fromUtf8("\xF0\x9F\x98\x80") + QStringLiteral("tail");
    // With 59,999 units before a four-byte UTF-8 character, its two UTF-16 units sit at positions
    // 59,999 and 60,000, so a cut at 60,000 would split them. The cut falls back to 59,999, and
    // the next character is the note's newline.
    const MailItem withPair = withShortenedQuote(original(QStringLiteral("x"), pair));
    EXPECT_TRUE(withPair.body().startsWith(QString(59'999, u'a') + u'\n'));
}

TEST(ComposerTexts, DialogFrom700LogicalPixels)
{
    // 700 logical pixels is the threshold, and 699.5 does not round up to it; an unknown width or
    // NaN falls back to the dialog.
    EXPECT_TRUE(composerAsDialog(700));
    EXPECT_FALSE(composerAsDialog(699));
    EXPECT_FALSE(composerAsDialog(699.5));
    EXPECT_TRUE(composerAsDialog(std::nullopt));
    EXPECT_TRUE(composerAsDialog(std::numeric_limits<qreal>::quiet_NaN()));
}

TEST(ComposerTexts, Titles)
{
    // The first flag marks an answer to an original; with it set, the second flag gives Forward
    // and the third gives Reply all.
    EXPECT_EQ(composerTitle(false, false, false), QStringLiteral("New message"));
    EXPECT_EQ(composerTitle(true, false, false), QStringLiteral("Reply"));
    EXPECT_EQ(composerTitle(true, false, true), QStringLiteral("Reply all"));
    EXPECT_EQ(composerTitle(true, true, false), QStringLiteral("Forward"));
}

} // namespace
} // namespace veltrano::composer
