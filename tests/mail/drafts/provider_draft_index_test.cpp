/*
 * Tests how ProviderDraftIndex groups draft revision records read from a Drafts folder and a
 * history folder. It picks each draft's head revisions, lists every stored copy of a revision
 * marker, and keeps all records. The rev helper builds records from small numbers, so a test can
 * state a draft's history as numbered revisions with parent lists and optional writer clocks. The
 * tests check the order of heads and copies, the count limits, and the refusals for mixed formats,
 * broken parent links, reused clock counters and folders that belong elsewhere or changed during
 * reading, each by its exact failure message.
 */
#include "mail/drafts/provider_draft_index.h"
#include "support/caught_failure.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace veltrano {
namespace {

using test::catchFailure;
using test::formatFailure;
using test::noFailure;

// Markers from small numbers; writer markers from letters.
QString m(int n) { return QStringLiteral("%1").arg(n, 32, 16, QLatin1Char('0')); }
QString w(char c) { return QString(32, QLatin1Char(c)); }

const DraftMailbox mailbox("imap.example.com", 993, false, "ann");
// Records without a source stand for this Drafts target, as the order of the deletion copies below
// shows. History-folder records name the second target.
const ProviderDraftTarget drafts(mailbox, "Drafts", 7);
const ProviderDraftTarget history(mailbox, "Veltrano Draft History", 3);

using Clock = DraftClock::Counters;

// The draft, revision and parent numbers become 32-digit zero-padded hex markers through m. A
// missing clock makes the record legacy-format.
ProviderDraftRevision rev(std::int64_t uid, int draft, int revision, QList<int> parents, std::optional<Clock> clock,
                          bool deleted = false, std::optional<ProviderDraftTarget> source = std::nullopt)
{
    QStringList markers;
    for (int p : parents)
        markers << m(p);
    return ProviderDraftRevision(uid, m(draft), m(revision), markers,
                                 clock ? std::optional(DraftClock(*clock)) : std::nullopt, deleted, source);
}

// Lists the revision markers of a draft's heads in index order, or nothing when headsOf finds no
// such draft.
QStringList headMarkers(const ProviderDraftIndex &index, int draft)
{
    QStringList out;
    if (const auto *heads = index.headsOf(m(draft))) {
        for (const auto &head : *heads)
            out << head.revision();
    }
    return out;
}

TEST(ProviderDraftIndex, HeadsCopiesAndRecords)
{
    // An empty record list gives no heads.
    EXPECT_TRUE(ProviderDraftIndex(drafts, {}).heads().isEmpty());

    const QList<ProviderDraftRevision> records{
        // Clocked draft 1: 101 <- 102, then 104 and 103 concurrent on 102.
        rev(5, 1, 101, {}, Clock{{w('a'), 1}}),
        rev(6, 1, 102, {101}, Clock{{w('a'), 2}}),
        rev(9, 1, 104, {102}, Clock{{w('a'), 3}}),
        rev(8, 1, 103, {102}, Clock{{w('a'), 2}, {w('b'), 1}}),
        // Legacy draft 2: 201 <- 202, stored twice.
        rev(2, 2, 201, {}, std::nullopt),
        rev(4, 2, 202, {201}, std::nullopt),
        rev(3, 2, 202, {201}, std::nullopt),
        // Clocked draft 3: a deletion in Drafts and in the history folder; its parent was pruned.
        rev(11, 3, 301, {300}, Clock{{w('c'), 4}}, true, history),
        rev(10, 3, 301, {300}, Clock{{w('c'), 4}}, true),
    };
    const ProviderDraftIndex index(drafts, records);
    // Three drafts give three head entries, however many records and copies they have.
    ASSERT_EQ(index.heads().size(), 3);
    // Legacy drafts first, then clocked drafts as first met.
    EXPECT_EQ(index.heads()[0].first, m(2));
    EXPECT_EQ(index.heads()[1].first, m(1));
    EXPECT_EQ(index.heads()[2].first, m(3));
    // 103 carries {a:2,b:1} and 104 carries {a:3}, so neither clock covers the other and both stay
    // heads. They are listed as 103 then 104, though 104 was read first.
    EXPECT_EQ(headMarkers(index, 1), QStringList({m(103), m(104)}));
    EXPECT_EQ(headMarkers(index, 2), QStringList({m(202)}));
    // Draft 3 is accepted although its parent 300 is absent, while a legacy record with a missing
    // parent is refused in the Refusals test.
    EXPECT_EQ(headMarkers(index, 3), QStringList({m(301)}));
    // The last copy of a marker stands for it.
    EXPECT_EQ(index.headsOf(m(2))->first().uid(), 3);

    // The two legacy copies come back as UID 3 then 4, the reverse of reading order.
    const auto *legacyCopies = index.copiesOf(m(202));
    ASSERT_EQ(legacyCopies->size(), 2);
    EXPECT_EQ(legacyCopies->at(0).uid, 3);
    EXPECT_EQ(legacyCopies->at(1).uid, 4);
    const auto *deletionCopies = index.copiesOf(m(301));
    ASSERT_EQ(deletionCopies->size(), 2);
    // Ordered by the target JSON text: "Drafts" sorts before "Veltrano Draft History".
    EXPECT_EQ(deletionCopies->at(0).target.encode(), drafts.encode());
    EXPECT_EQ(deletionCopies->at(1).target.encode(), history.encode());
    EXPECT_EQ(index.copies().first().first, m(101));
    // records() keeps all nine records, duplicate copies included.
    EXPECT_EQ(index.records().size(), records.size());
}

TEST(ProviderDraftIndex, Limits)
{
    QList<ProviderDraftRevision> many;
    // 4,096 records, each a separate legacy draft with its own UID and markers, is the largest
    // accepted history.
    for (int i = 0; i < 4096; ++i)
        many << rev(i + 1, i, 10000 + i, {}, std::nullopt);
    EXPECT_EQ(catchFailure([&] { ProviderDraftIndex(drafts, many); }), noFailure());
    many << rev(1, 1, 1, {}, std::nullopt); // a repeated UID: the count is checked first
    EXPECT_EQ(catchFailure([&] { ProviderDraftIndex(drafts, many); }), formatFailure("Provider draft history limit reached."));

    QList<ProviderDraftRevision> copies;
    // Ten copies of one revision under distinct UIDs are accepted, and an eleventh is refused.
    for (int i = 0; i < 10; ++i)
        copies << rev(i + 1, 1, 101, {}, Clock{{w('a'), 1}});
    EXPECT_EQ(catchFailure([&] { ProviderDraftIndex(drafts, copies); }), noFailure());
    copies << rev(11, 1, 101, {}, Clock{{w('a'), 1}});
    EXPECT_EQ(catchFailure([&] { ProviderDraftIndex(drafts, copies); }), formatFailure("Too many copies of a draft revision."));

    QList<ProviderDraftRevision> revisions;
    // Each revision raises writer a's counter, so no counter is reused. 256 revisions of one draft
    // pass (mid(1) drops the first), and the 257th trips the reconciliation limit.
    for (int i = 0; i < 257; ++i)
        revisions << rev(i + 1, 1, 100 + i, {}, Clock{{w('a'), i + 1}});
    EXPECT_EQ(catchFailure([&] { ProviderDraftIndex(drafts, revisions.mid(1)); }), noFailure());
    EXPECT_EQ(catchFailure([&] { ProviderDraftIndex(drafts, revisions); }),
              formatFailure("Draft revision reconciliation limit reached."));
}

TEST(ProviderDraftIndex, Refusals)
{
    // A target on another host, and the two folders with changed numbers, cited below as record
    // sources.
    const ProviderDraftTarget otherMailbox(DraftMailbox("imap.example.org", 993, false, "ann"), "Drafts", 7);
    const ProviderDraftTarget draftsRenumbered(mailbox, "Drafts", 8);
    const ProviderDraftTarget historyRenumbered(mailbox, "Veltrano Draft History", 4);
    // Records sharing marker 101 must agree on deletion flag and clock. A clock listing the
    // parent's counters in another order counts as the same clock and so as a reused counter. A
    // parent whose clock is not strictly older, or a parent link across drafts or across formats,
    // is refused as parent context rather than as a missing parent.
    const struct {
        const char *what;
        QList<ProviderDraftRevision> records;
        QString expected;
    } cases[] = {
        {"another mailbox", {rev(1, 1, 101, {}, Clock{{w('a'), 1}}, false, otherMailbox)},
         "Draft history belongs to another mailbox."},
        {"drafts folder renumbered", {rev(1, 1, 101, {}, Clock{{w('a'), 1}}, true, draftsRenumbered)},
         "A draft history folder changed during reading."},
        {"history folder renumbered",
         {rev(1, 1, 101, {}, Clock{{w('a'), 1}}, true, history), rev(2, 2, 201, {}, Clock{{w('b'), 1}}, true, historyRenumbered)},
         "A draft history folder changed during reading."},
        {"repeated UID", {rev(1, 1, 101, {}, std::nullopt), rev(1, 2, 201, {}, std::nullopt)},
         "Repeated UID in draft history."},
        {"only the deletion flag differs",
         {rev(1, 1, 101, {}, Clock{{w('a'), 1}}), rev(2, 1, 101, {}, Clock{{w('a'), 1}}, true)},
         "Conflicting draft revision markers."},
        {"clock and no clock under one marker", {rev(1, 1, 101, {}, Clock{{w('a'), 1}}), rev(2, 1, 101, {}, std::nullopt)},
         "Conflicting draft revision markers."},
        {"mixed formats", {rev(1, 1, 101, {}, Clock{{w('a'), 1}}), rev(2, 1, 102, {}, std::nullopt)},
         "Mixed draft history formats."},
        {"legacy parent missing", {rev(1, 1, 102, {101}, std::nullopt)}, "Incomplete or cross-draft revision history."},
        {"legacy parent of another draft", {rev(1, 2, 201, {}, std::nullopt), rev(2, 1, 102, {201}, std::nullopt)},
         "Incomplete or cross-draft revision history."},
        {"legacy cycle", {rev(1, 1, 101, {102}, std::nullopt), rev(2, 1, 102, {101}, std::nullopt)},
         "Cyclic provider draft history."},
        {"clock reused", {rev(1, 1, 101, {}, Clock{{w('a'), 1}}), rev(2, 1, 102, {}, Clock{{w('a'), 1}})},
         "A draft writer counter was reused."},
        {"clock equal to the parent's after refolding",
         {rev(1, 1, 101, {}, Clock{{w('a'), 1}, {w('b'), 1}}), rev(2, 1, 102, {101}, Clock{{w('b'), 1}, {w('a'), 1}})},
         "A draft writer counter was reused."},
        {"clock older than the parent's", {rev(1, 1, 101, {}, Clock{{w('a'), 2}}), rev(2, 1, 102, {101}, Clock{{w('a'), 1}})},
         "Inconsistent draft parent context."},
        {"clock concurrent with the parent's",
         {rev(1, 1, 101, {}, Clock{{w('a'), 2}}), rev(2, 1, 102, {101}, Clock{{w('b'), 1}})},
         "Inconsistent draft parent context."},
        {"clocked parent of another draft",
         {rev(1, 2, 201, {}, Clock{{w('a'), 1}}), rev(2, 1, 102, {201}, Clock{{w('a'), 2}})},
         "Inconsistent draft parent context."},
        {"legacy parent of a clocked revision",
         {rev(1, 2, 201, {}, std::nullopt), rev(2, 1, 102, {201}, Clock{{w('a'), 2}})},
         "Inconsistent draft parent context."},
    };
    for (const auto &t : cases)
        EXPECT_EQ(catchFailure([&] { ProviderDraftIndex(drafts, t.records); }), formatFailure(t.expected)) << t.what;
}

} // namespace
} // namespace veltrano
