/*
 * Tests the two refreshed_list steps that replace a list after a refresh: olderThanPage keeps the
 * loaded messages that lie beyond the fresh first page, and joined merges two lists newest first
 * with a cap of 500. IMAP items compare by uid; Graph items have no uid and compare by date. The
 * helpers build both kinds with dates that rise with the uid or the minute, so the uid order and
 * the date order agree.
 */
#include "ui/workspace/refreshed_list.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace veltrano::test {
namespace {

MailItem imapItem(qint64 uid, qint64 validity = 7, const QString &folder = QStringLiteral("INBOX"))
{
    MailItem::Fields f;
    f.uid = uid;
    f.validity = validity;
    f.folder = folder;
    // The date grows with the uid, so the uid order and the date order always agree for IMAP
    // items.
    f.date = QDateTime::fromSecsSinceEpoch(1'700'000'000 + uid, Qt::UTC);
    return MailItem(f);
}

// Graph messages: no uid; `minute` orders them in time.
MailItem graphItem(const QString &id, int minute, const QString &folder = QStringLiteral("inbox-id"))
{
    MailItem::Fields f;
    f.graphId = id;
    f.folder = folder;
    f.date = QDateTime::fromSecsSinceEpoch(1'700'000'000 + minute * 60, Qt::UTC);
    return MailItem(f);
}

QStringList keysOf(const QList<MailItem> &items)
{
    QStringList keys;
    for (const MailItem &item : items)
        keys.append(item.graphId() ? *item.graphId() : QString::number(item.uid()));
    return keys;
}

TEST(RefreshedList, KeepsOnlyLoadedMessagesOlderThanThePage)
{
    const struct {
        const char *name;
        QList<MailItem> loaded;
        QList<MailItem> page;
        QStringList older;
    } cases[] = {
        {"below the page floor", {imapItem(9), imapItem(8), imapItem(4), imapItem(3)}, {imapItem(9), imapItem(5)},
         {"4", "3"}},
        {"another UIDVALIDITY or folder", {imapItem(4, 6), imapItem(3, 7, "Sent"), imapItem(2)}, {imapItem(5)}, {"2"}},
        {"an empty page keeps nothing", {imapItem(4)}, {}, {}},
        // Graph messages have uid 0: the uid rule would keep nothing and cut
        // every longer Graph list back to its first page.
        {"Graph: dated before the page's oldest",
         {graphItem("n", 30), graphItem("gone", 25), graphItem("o1", 10), graphItem("o2", 5)},
         {graphItem("n", 30), graphItem("m", 20)},
         {"o1", "o2"}},
        {"Graph: another folder", {graphItem("o", 5, "other")}, {graphItem("n", 30)}, {}},
    };
    for (const auto &c : cases) {
        // The folder comes from the page's first item, or INBOX when the page is empty.
        EXPECT_EQ(keysOf(refreshed_list::olderThanPage(c.loaded, c.page, c.page.isEmpty() ? "INBOX" : c.page.first().folder())),
                  c.older)
            << c.name;
    }
}

TEST(RefreshedList, JoinsNewestFirstAndCutsAt500)
{
    QList<MailItem> page;
    for (qint64 uid = 600; uid > 550; --uid)
        page.append(imapItem(uid));
    QList<MailItem> older;
    for (qint64 uid = 549; uid > 0; --uid)
        older.append(imapItem(uid));
    // Ten older uids, 549…540, plus the 50-item page give 60, with the page's 600 first.
    const QList<MailItem> joined = refreshed_list::joined(older.mid(0, 10) + QList<MailItem>{}, page);
    EXPECT_EQ(joined.first().uid(), 600);
    EXPECT_EQ(joined.size(), 60);
    // 50 page items and 549 older ones make 599; the cut keeps the first 500, that is 600…551 and
    // then 549…100.
    const QList<MailItem> capped = refreshed_list::joined(page, older);
    ASSERT_EQ(capped.size(), 500);
    EXPECT_EQ(capped.last().uid(), 100);

    // By date as soon as either message is a Graph one.
    EXPECT_EQ(keysOf(refreshed_list::joined({graphItem("a", 1)}, {graphItem("b", 2)})), QStringList({"b", "a"}));
}

} // namespace
} // namespace veltrano::test
