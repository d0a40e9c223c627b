/*
 * Tests a clock of per-writer counters for drafts. A DraftClock maps writer ids to positive
 * counters, writes them as canonical text and reads that text back, and compares two clocks as
 * before, after, equal or concurrent. advance merges clocks and counts one edit for a writer.
 * Failures are caught as messages by catchFailure, so each case compares the message text. The
 * limits tested are 64 writers, 4096 characters of text and a top counter of 2^53 − 1.
 */
#include "domain/draft_clock.h"
#include "support/caught_failure.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace veltrano {
namespace {

using test::catchFailure;
using test::formatFailure;
using test::noFailure;

// Writer ids are 32 lower-case hex characters; these three differ only in the letter and sort as
// a, b, c.
const QString a = QString(32, u'a');
const QString b = QString(32, u'b');
const QString c = QString(32, u'c');
const QString badContext = QStringLiteral("Invalid draft causal context.");
const QString badItem = QStringLiteral("Invalid or repeated draft writer.");

// Formats i as 32 lower-case hex digits padded with zeros, so writer(0) to writer(100) are
// distinct valid ids.
QString writer(int i) { return QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0')); }

DraftClock clock(DraftClock::Counters counters) { return DraftClock(std::move(counters)); }

TEST(DraftClock, TextFormIsCanonicalAndFoldedTextReadsBack)
{
    // Counters are given out of order; encode sorts them by writer and joins them with a comma and
    // a space.
    const DraftClock unordered = clock({{c, 3}, {a, 1}, {b, 9007199254740991}});
    const QString plain = a + ":1, " + b + ":9007199254740991, " + c + ":3";
    EXPECT_EQ(unordered.encode(), plain);
    const QString folded = unordered.encode(true);
    EXPECT_EQ(folded, a + ":1,\r\n " + b + ":9007199254740991,\r\n " + c + ":3");
    // The third text shows that decode skips spaces, tabs and CRLF around items, including a space
    // before a comma and a trailing line break.
    for (const QString &text : {plain, folded, QString(" \t" + c + ":3,\r\n\t" + a + ":1 ,  " + b + ":9007199254740991\r\n")}) {
        const DraftClock decoded = DraftClock::decode(text);
        EXPECT_EQ(decoded.encode(), plain) << text.toStdString();
        EXPECT_EQ(decoded.compare(unordered), DraftClockOrder::equal);
    }
    // Text order is kept as the map's insertion order.
    EXPECT_EQ(DraftClock::decode(c + ":3," + a + ":1").counters().first().first, c);
    EXPECT_EQ(DraftClock::decode(a + ":1").counters(), (DraftClock::Counters{{a, 1}}));
}

TEST(DraftClock, DecodeRefusals)
{
    // Builds 65 valid items; the "64 writers" case drops the first one.
    QStringList many;
    for (int i = 0; i < 65; ++i)
        many << writer(i) + ":1";
    // a + ":1" is 34 characters, so 4096 − 34 spaces make exactly 4096. The over case adds a comma
    // and an x to reach 4098 characters, and it gets the context message rather than the item
    // message, so the length check runs before any item is parsed. 2^53 passes the 16-digit item
    // syntax and is refused as a context, while 17 digits fail the item syntax itself.
    const struct {
        const char *what;
        QString text;
        test::CaughtFailure expected;
    } cases[] = {
        {"empty", "", formatFailure(badContext)},
        {"over 4096", a + ":1," + QString(4096 - 34, u' ') + "x", formatFailure(badContext)},
        {"4096 exactly", a + ":1" + QString(4096 - 34, u' '), noFailure()},
        {"upper-case hex", a.toUpper() + ":1", formatFailure(badItem)},
        {"zero counter", a + ":0", formatFailure(badItem)},
        {"leading zero", a + ":01", formatFailure(badItem)},
        {"17 digits", a + ":12345678901234567", formatFailure(badItem)},
        {"2^53", a + ":9007199254740992", formatFailure(badContext)},
        {"16 digits in range", a + ":9007199254740991", noFailure()},
        {"repeated writer", a + ":1, " + a + ":2", formatFailure(badItem)},
        {"leading comma", "," + a + ":1", formatFailure(badItem)},
        {"doubled comma", a + ":1,," + b + ":1", formatFailure(badItem)},
        {"trailing comma", a + ":1,", formatFailure(badItem)},
        {"31-digit writer", a.left(31) + ":1", formatFailure(badItem)},
        {"sign", a + ":+1", formatFailure(badItem)},
        {"65 writers", many.join(','), formatFailure(badContext)},
        {"64 writers", many.mid(1).join(','), noFailure()},
    };
    for (const auto &t : cases)
        EXPECT_EQ(catchFailure([&] { DraftClock::decode(t.text); }), t.expected) << t.what;
}

TEST(DraftClock, ConstructorRefusals)
{
    // The constructor reports every refusal, bad items included, with the context message; decode
    // instead names the item.
    EXPECT_EQ(catchFailure([] { clock({}); }), formatFailure(badContext));
    EXPECT_EQ(catchFailure([] { clock({{a, 1}, {a, 2}}); }), formatFailure(badContext));
    EXPECT_EQ(catchFailure([] { clock({{a, 0}}); }), formatFailure(badContext));
    EXPECT_EQ(catchFailure([] { clock({{"g" + a.mid(1), 1}}); }), formatFailure(badContext));
}

TEST(DraftClock, Comparison)
{
    // A writer missing from one side counts as zero. So a:1 against a:1,b:1 is before, and a:2
    // against a:1,b:1 is concurrent because each side is ahead somewhere.
    const struct {
        DraftClock::Counters left, right;
        DraftClockOrder expected;
    } cases[] = {
        {{{a, 1}}, {{a, 1}, {b, 1}}, DraftClockOrder::before},
        {{{a, 1}, {b, 1}}, {{a, 1}}, DraftClockOrder::after},
        {{{a, 2}}, {{a, 1}, {b, 1}}, DraftClockOrder::concurrent},
        {{{a, 1}, {b, 1}}, {{a, 2}}, DraftClockOrder::concurrent},
        {{{a, 1}, {b, 1}}, {{b, 1}, {a, 1}}, DraftClockOrder::equal},
        {{{a, 1}, {b, 2}}, {{a, 2}, {b, 1}}, DraftClockOrder::concurrent},
        {{{a, 1}}, {{b, 1}}, DraftClockOrder::concurrent},
        {{{a, 3}, {b, 1}}, {{a, 2}, {b, 1}}, DraftClockOrder::after},
    };
    for (const auto &t : cases)
        EXPECT_EQ(clock(t.left).compare(clock(t.right)), t.expected)
            << clock(t.left).encode().toStdString() << " vs " << clock(t.right).encode().toStdString();
    // These checks fix the enum's numeric values.
    EXPECT_EQ(int(DraftClockOrder::before), 0);
    EXPECT_EQ(int(DraftClockOrder::concurrent), 3);
}

TEST(DraftClock, AdvanceMergesAndCountsOneEdit)
{
    // With no clocks, the new writer's merged counter is 0, so base 0 matches and the writer ends
    // at 1.
    EXPECT_EQ(DraftClock::advance(a, 0, {}).encode(), a + ":1");
    // Worked merge: each writer takes its larger counter, giving a:3, b:1, c:2. b's merged 1
    // equals the base, so b becomes 2.
    EXPECT_EQ(DraftClock::advance(b, 1, {clock({{a, 3}, {b, 1}}), clock({{a, 1}, {c, 2}})}).encode(),
              a + ":3, " + b + ":2, " + c + ":2");
    // A new writer joins at the end of the merged map.
    EXPECT_EQ(DraftClock::advance(c, 0, {clock({{b, 1}, {a, 1}})}).counters().last(), std::pair(c, std::int64_t(1)));

    QList<DraftClock> sixtyFour;
    for (int i = 0; i < 64; ++i)
        sixtyFour << clock({{writer(i), 1}});
    // "65 merged" fails during the merge with its own message. "64 plus a new writer" merges, but
    // the 65-writer result is then refused by the clock with the context message. Base 2^53 − 2
    // yields exactly the top counter. An upper-case writer id gets the counter message.
    const struct {
        const char *what;
        QString writer;
        std::int64_t base;
        QList<DraftClock> clocks;
        test::CaughtFailure expected;
    } cases[] = {
        {"base mismatch", a, 1, {clock({{a, 2}})}, formatFailure("The draft base does not match this writer.")},
        {"new writer with base", a, 1, {}, formatFailure("The draft base does not match this writer.")},
        {"negative base", a, -1, {}, formatFailure("Invalid draft writer counter.")},
        {"base at the top", a, 9007199254740991, {}, formatFailure("Invalid draft writer counter.")},
        {"bad writer", a.toUpper(), 0, {}, formatFailure("Invalid draft writer counter.")},
        {"65 merged", writer(100), 0, sixtyFour + QList{clock({{writer(64), 1}})},
         formatFailure("Draft writer limit reached.")},
        {"64 plus a new writer", writer(100), 0, sixtyFour, formatFailure(badContext)},
        {"64 with an old writer", writer(3), 1, sixtyFour, noFailure()},
        {"counter at the top", a, 9007199254740990, {clock({{a, 9007199254740990}})}, noFailure()},
    };
    for (const auto &t : cases)
        EXPECT_EQ(catchFailure([&] { DraftClock::advance(t.writer, t.base, t.clocks); }), t.expected) << t.what;
}

} // namespace
} // namespace veltrano
