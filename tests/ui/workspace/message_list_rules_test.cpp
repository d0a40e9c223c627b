/*
 * Exercises the list rules on hand-built messages: visibleMessages' sorting, search and filters,
 * the Sent-folder correspondent, the paging footer, the older-page merge, the empty states and row
 * previews. The helpers build dated messages from the fixture's header() and reduce results to uid
 * lists, so each case compares one ordered list.
 */
#include "ui/workspace/message_list_rules.h"

#include "support/qt_printers.h"
#include "workspace_fixture.h"

#include <gtest/gtest.h>

namespace veltrano::test {
namespace {

// Starts from the fixture's INBOX header and overrides sender, subject, read flag and a UTC date
// given in seconds, so every sort key in a case is exact.
MailItem message(qint64 uid, const QString &from, const QString &subject, qint64 seconds, bool read = true)
{
    MailItem::Fields f = header("INBOX", uid, subject).fields();
    f.subject = subject;
    f.from = from;
    f.read = read;
    f.date = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
    return MailItem(f);
}

QList<qint64> uids(const QList<MailItem> &items)
{
    QList<qint64> list;
    for (const MailItem &item : items)
        list.append(item.uid());
    return list;
}

TEST(MessageListRules, EachSortOrderBreaksTiesAsDefined)
{
    // 1 and 2 share a date; 3 and 4 share a sender; 2 and 5 share a subject
    // with another date; 6 has an empty subject and 7 a broken date.
    MailItem::Fields broken = message(7, "zed", "Broken", 0).fields();
    // A null date sorts as the oldest of all: it comes last when newest first and first when
    // oldest first.
    broken.date = QDateTime();
    const QList<MailItem> loaded{
        message(1, "bob", "beta", 100),  message(2, "Amy", "alpha", 100), message(3, "carl", "Gamma", 300),
        message(4, "Carl", "delta", 200), message(5, "dan", "alpha", 400), message(6, "eve", "", 50),
        MailItem(broken),
    };
    // Equal dates fall back to uid: 2 comes before 1 when newest first, and 1 before 2 when oldest
    // first. Names and subjects compare lower-cased, so "Gamma" sorts after "delta".
    const struct {
        MailSort sort;
        QList<qint64> expected;
    } cases[] = {
        {MailSort::newest, {5, 3, 4, 2, 1, 6, 7}},
        {MailSort::oldest, {7, 6, 1, 2, 4, 3, 5}},
        // Lower-cased names; "carl" twice: the later date first.
        {MailSort::sender, {2, 1, 3, 4, 5, 6, 7}},
        // The empty subject first; "alpha" twice: the later date first.
        {MailSort::subject, {6, 5, 2, 1, 7, 4, 3}},
    };
    for (const auto &c : cases) {
        // Every other filter field keeps its default, so nothing is filtered out and only the
        // order is tested.
        const MessageListFilter filter{.sort = c.sort};
        EXPECT_EQ(uids(visibleMessages(loaded, {}, filter)), c.expected) << int(c.sort);
    }
}

TEST(MessageListRules, SearchAndFiltersNarrowTheLoadedMessages)
{
    // Uid 1 holds the search term only in its body and has a cc address; uid 2 is unread and
    // starred and holds "quarter" only in reply-to.
    MailItem::Fields f = message(1, "Ann", "Plans", 10).fields();
    f.body = QStringLiteral("See the QUARTERLY numbers");
    f.ccAddresses = {QStringLiteral("cc@example.com")};
    const MailItem searched(f);
    MailItem::Fields g = message(2, "Ben", "Other", 20, false).fields();
    g.starred = true;
    g.replyToAddresses = {QStringLiteral("quarter@example.com")}; // not searched
    const QList<MailItem> loaded{searched, MailItem(g)};

    // The search is trimmed and ignores case: "  arTERly " matches "QUARTERLY" only once the
    // spaces go. Search and filters combine: "plans" matches uid 1, but uid 1 is read, so
    // unreadOnly leaves nothing.
    const struct {
        MessageListFilter filter;
        QList<qint64> expected;
    } cases[] = {
        {{.search = QStringLiteral("  arTERly ")}, {1}},
        {{.search = QStringLiteral("cc@example")}, {1}},
        {{.search = QStringLiteral("quarter@")}, {}},
        {{.unreadOnly = true}, {2}},
        {{.starredOnly = true}, {2}},
        {{.search = QStringLiteral("plans"), .unreadOnly = true}, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(uids(visibleMessages(loaded, {}, c.filter)), c.expected) << c.filter.search.toStdString();
}

TEST(MessageListRules, SentRowsNameTheRecipientsAndSortByThem)
{
    const QList<MailFolder> folders{folder("INBOX", "inbox"), folder("Sent", "sent")};
    MailItem::Fields f = header("Sent", 1).fields();
    f.from = QStringLiteral("Me");
    f.toAddresses = {QStringLiteral("zoe@example.com"), QStringLiteral("al@example.com")};
    MailItem::Fields g = header("Sent", 2).fields();
    g.from = QStringLiteral("Me");
    MailItem::Fields h = header("INBOX", 3).fields();
    h.toAddresses = {QStringLiteral("me@example.com")};
    // A message in the folder listed with the "sent" role names its recipients, in stored order,
    // after "To: ".
    EXPECT_EQ(correspondent(MailItem(f), folders), "To: zoe@example.com, al@example.com");
    // Without recipients the row falls back to the sender.
    EXPECT_EQ(correspondent(MailItem(g), folders), "Me"); // no recipients
    // Outside a Sent folder the recipients are ignored and the sender is shown.
    EXPECT_EQ(correspondent(MailItem(h), folders), "Sender"); // not a Sent folder
    const QList<MailItem> sorted =
        visibleMessages({MailItem(f), MailItem(g)}, folders, {.sort = MailSort::sender});
    // The sender sort compares the shown correspondent lower-cased, so "me" (uid 2) comes before
    // "to: zoe…" (uid 1).
    EXPECT_EQ(uids(sorted), (QList<qint64>{2, 1})); // "me" < "to: zoe…"
}

TEST(MessageListRules, TheFooterNeedsFiftyUnfilteredMessagesAndStopsAtFiveHundred)
{
    const ListFooterInputs base{.accountSelected = true, .loaded = 50};
    // 50 loaded is the least that offers older mail. At 500 the cap wins even over reached-oldest,
    // and a filter, saved copies or no account hide the footer at any count.
    const struct {
        const char *name;
        ListFooterInputs in;
        ListFooter expected;
    } cases[] = {
        {"49 loaded", {.accountSelected = true, .loaded = 49}, ListFooter::none},
        {"50 loaded", base, ListFooter::loadOlder},
        {"oldest reached", {.accountSelected = true, .loaded = 50, .reachedOldest = true}, ListFooter::reachedOldest},
        {"500 loaded", {.accountSelected = true, .loaded = 500, .reachedOldest = true}, ListFooter::capReached},
        {"filtered", {.accountSelected = true, .filtered = true, .loaded = 500}, ListFooter::none},
        {"saved copies", {.accountSelected = true, .showingSavedCopies = true, .loaded = 80}, ListFooter::none},
        {"no account", {.loaded = 80}, ListFooter::none},
    };
    for (const auto &c : cases)
        EXPECT_EQ(listFooter(c.in), c.expected) << c.name;
    EXPECT_EQ(listFooterText(ListFooter::capReached), "500 messages loaded. Use online search to find more.");
}

TEST(MessageListRules, AnOlderPageKeepsTheFiveHundredHighestUids)
{
    // The loaded list is 480 messages, so adding 50 older ones overshoots the 500 cap by 30.
    QList<MailItem> loaded;
    for (qint64 uid = 1000; uid > 520; --uid) // 480 messages, 1000 … 521
        loaded.append(header("INBOX", uid));
    QList<MailItem> page;
    for (qint64 uid = 520; uid > 470; --uid) // 50 older ones
        page.append(header("INBOX", uid));
    // Four misfits follow: a duplicate, a uid above the reference, another folder and another
    // UIDVALIDITY; the merge must reject each.
    page.append(header("INBOX", 999));   // already loaded
    page.append(header("INBOX", 2000));  // not below the reference
    page.append(header("Other", 100));   // another folder
    MailItem::Fields other = header("INBOX", 10).fields();
    other.validity = 8;                  // another UIDVALIDITY
    page.append(MailItem(other));

    // The reference is the loaded message with the lowest uid, here 521; page items count only
    // below it.
    const std::optional<MailItem> reference = olderPageReference(loaded);
    ASSERT_TRUE(reference);
    EXPECT_EQ(reference->uid(), 521);
    // The 50 valid uids 520…471 join the 480 loaded ones for 530; keeping the 500 highest leaves
    // 1000 down to 501 and drops 500…471.
    const QList<MailItem> merged = mergeOlderPage(loaded, page, "INBOX", reference);
    ASSERT_EQ(merged.size(), 500);
    EXPECT_EQ(merged.first().uid(), 1000);
    EXPECT_EQ(merged.last().uid(), 501);
}

TEST(MessageListRules, EmptyStatesAndPreview)
{
    // With an account and an offline status the title says the mailbox is unavailable; with the
    // same status while busy, the loading message is shown.
    EXPECT_EQ(emptyListState({.accountSelected = true, .mailStatus = "Mail offline \u2014 retrying automatically"}).title,
              "Mailbox temporarily unavailable");
    EXPECT_EQ(emptyListState({.busy = true, .accountSelected = true, .mailStatus = "Mail offline"}).message,
              "Loading your messages\u2026");
    // A search with no hits says "No matches"; with no account at all the message asks for one.
    EXPECT_EQ(emptyListState({.searching = true}).title, "No matches");
    EXPECT_EQ(emptyListState({}).message, "Connect an email account to see your mail.");

    MailItem::Fields f = header("INBOX", 1).fields();
    // A long multi-line body gives a preview cut to 400 characters with the line breaks removed.
    f.body = QStringLiteral("line\n").repeated(200); // 1,000 characters
    const QString preview = rowPreview(MailItem(f));
    EXPECT_EQ(preview.size(), 400);
    EXPECT_FALSE(preview.contains('\n'));
    // A message without a body shows a fixed prompt instead of a preview.
    EXPECT_EQ(rowPreview(header("INBOX", 2)), "Open to read this message");
}

} // namespace
} // namespace veltrano::test
