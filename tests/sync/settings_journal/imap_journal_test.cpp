/*
 * Tests ImapJournal, a settings history kept as a JSON state text holding sealed records by id,
 * pending ids and an IMAP checkpoint (uidValidity, lastUid). The helpers write states and
 * envelopes by hand: sealRecord encrypts any JSON record, including ones the journal itself would
 * refuse to create, and stateOf assembles a state text around them. StoredState plays the meta key
 * store, with or without compare-and-set. FakeFolder plays the IMAP folder, serving pages of
 * envelopes by UID and appending uploads. The tests cover queueing, conflict resolution, load
 * validation, concurrent writers, ingest checkpoints, the history size limit, synchronize passes
 * and the one-operation-at-a-time rule.
 */
#include "core/crypto.h"
#include "core/encoding.h"
#include "core/json.h"
#include "data/settings/sync_meta_conflict.h"
#include "support/manual_clock.h"
#include "support/async_test.h"
#include "support/caught_failure.h"
#include "sync/settings_journal/imap_journal.h"
#include "data/gate/sync_operation_failures.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace std::chrono_literals;

namespace veltrano {
namespace {

using test::catchFailure;
using test::formatFailure;
using test::runTask;
using test::stateFailure;

// The key and every hand-sealed envelope name this mailbox, and GCM authenticates it through the
// associated data.
const QString kMailbox = QStringLiteral("imap.example.org/alice");

// A fixed group, key and payload limit, so envelopes sealed in different tests all open with the
// same key.
ImapExperiment testKey()
{
    return ImapExperiment(QStringLiteral("0123456789abcdef0123456789abcdef"),
                          encoding::base64Encode(QByteArray(32, '\x05')), kMailbox,
                          ImapExperiment::kSubKeyPayloadLimit);
}

QString id(int n)
{
    // 14 zero bytes, then n's high and low bytes, hex-encoded into 32 characters; id(258) ends in
    // "0102". Ids stay distinct only for n below 65536.
    return encoding::hexEncode(QByteArray(14, '\0') + char(n >> 8) + char(n & 0xff));
}

// An envelope around any inner record, for records the sealer would refuse
// to make (a chosen id, a second copy of one id).
QString sealRecord(const ImapExperiment &key, const json::Json &record)
{
    static int counter = 0;
    // Each call yields a different nonce: 8 bytes of 0x02 followed by the decimal digits of 1001,
    // 1002, …, which is 12 bytes for the first 8999 calls.
    const QByteArray nonce = QByteArray(8, '\x02') + QByteArray::number(1000 + ++counter);
    // Associated data is the record label, then the key's group, ':' and the mailbox.
    const QByteArray ad = QByteArray(kRecordAssociatedDataLabel) + key.group().toUtf8() + ':' + kMailbox.toUtf8();
    // The nonce is prepended to the ciphertext, so whoever opens the box reads the nonce from its
    // front.
    const QByteArray box =
        nonce + crypto::aes256GcmSeal(encoding::base64Decode(QStringView(key.key())), nonce, json::dump(record), ad);
    return json::dumpText(json::Json{
        {"v", 1}, {"group", key.group().toStdString()}, {"box", encoding::base64Encode(box).toStdString()}});
}

// The same n and payload always produce the same inner record, but every call produces a different
// envelope because the nonce differs. A different payload gives a conflicting copy of the same id.
QString historyRecord(const ImapExperiment &key, int n, const QStringList &parents, const char *payload = "p")
{
    json::Json list = json::Json::array();
    for (const QString &parent : parents)
        list.push_back(parent.toStdString());
    return sealRecord(key, {{"id", id(n).toStdString()}, {"signature", payload}, {"setting", "signature"},
                            {"parents", list}});
}

// The defaults, a null validity and lastUid 0, match what a fresh journal stores. The checkpoint
// values are JSON so that cases can write wrong types such as "1".
QString stateOf(const std::vector<std::pair<QString, QString>> &records, const QStringList &pending = {},
                json::Json validity = nullptr, json::Json lastUid = 0)
{
    json::Json map = json::Json::object();
    for (const auto &[name, envelope] : records)
        map[name.toStdString()] = envelope.toStdString();
    json::Json list = json::Json::array();
    for (const QString &p : pending)
        list.push_back(p.toStdString());
    return json::dumpText(json::Json{
        {"v", 1}, {"records", map}, {"pending", list}, {"uidValidity", validity}, {"lastUid", lastUid}});
}

// The stored text of a meta key, written with compare-and-set (or, for
// journals without it, read-compare-write).
struct StoredState {
    // Empty means nothing has been stored yet; a load from this state yields an empty journal.
    std::optional<QString> text;

    ImapJournal journal(const ImapExperiment &key, bool compareAndSet = true)
    {
        ImapJournal::CompareAndWriteState cas;
        // Without compare-and-set, `cas` stays an empty function and the journal has only the
        // plain writer.
        if (compareAndSet)
            cas = [this](const std::optional<QString> &expected, const QString &next) {
                // The write succeeds only if the text is still what the journal expected; an
                // expected empty value matches only an empty store.
                if (text != expected)
                    throw SyncMetaConflict();
                text = next;
            };
        return ImapJournal(
            key, [this] { return text; }, [this](const QString &next) { text = next; }, cas);
    }
};

// A folder of envelopes with UIDs, read in pages of `pageSize`.
struct FakeFolder {
    std::int64_t validity = 9;
    std::vector<std::pair<std::int64_t, QString>> messages;
    std::int64_t nextUid = 1;
    int pageSize = 2;
    int fetches = 0;

    void add(const QString &envelope) { messages.emplace_back(nextUid++, envelope); }

    ImapTestPageReader reader()
    {
        // Each call counts as one fetch; `requested` is the validity the journal holds and `after`
        // is its last UID.
        return [this](std::optional<std::int64_t> requested, std::int64_t after) -> QCoro::Task<ImapTestChanges> {
            ++fetches;
            // A requested validity that differs, including none on the first read, restarts the
            // read from UID 0.
            if (requested != validity)
                after = 0;
            // The fields are records, validity, lastUid and hasMore. With nothing new, lastUid
            // echoes `after`.
            ImapTestChanges page{{}, validity, after, false};
            for (const auto &[uid, envelope] : messages) {
                if (uid <= after)
                    continue;
                // Pages stop at `pageSize`: with UIDs 1 to 3 and after 0, the page holds 1 and 2
                // with lastUid 2 and hasMore set, and the next read after 2 returns UID 3.
                if (page.records.size() == pageSize) {
                    page.hasMore = true;
                    break;
                }
                page.records.append(envelope);
                page.lastUid = uid;
            }
            co_return page;
        };
    }

    ImapJournal::Upload uploader()
    {
        // Uploaded envelopes receive the next UID, so a later read returns them like any other
        // message.
        return [this](QString envelope) -> QCoro::Task<void> {
            add(envelope);
            co_return;
        };
    }
};

QStringList idsOf(const std::vector<json::Json> &records)
{
    QStringList ids;
    for (const json::Json &record : records)
        ids.append(json::asString(record["id"]));
    return ids;
}

TEST(ImapJournalTest, EmptyJournalQueuesARootAndStoresIt)
{
    const ImapExperiment key = testKey();
    StoredState stored;
    ImapJournal journal = stored.journal(key);
    // Loading a store that holds nothing leaves the journal empty without writing.
    runTask(journal.load());
    EXPECT_TRUE(journal.heads().empty());
    EXPECT_EQ(journal.pendingCount(), 0);

    runTask(journal.queue(QStringLiteral("Alice")));
    ASSERT_EQ(journal.heads().size(), 1u);
    const json::Json head = journal.heads()[0];
    // The first version is a root with an empty parents array.
    EXPECT_EQ(head["parents"], json::Json::array());
    EXPECT_EQ(journal.pendingCount(), 1);
    ASSERT_TRUE(stored.text);
    EXPECT_EQ(journal.savedState(), stored.text);

    const json::Json state = json::parse(*stored.text);
    const QString headId = json::asString(head["id"]);
    // The queued record stays pending and the checkpoint stays unset until a sync pass runs.
    EXPECT_EQ(state["pending"], json::Json::array({headId.toStdString()}));
    EXPECT_TRUE(state["uidValidity"].is_null());
    EXPECT_EQ(state["lastUid"], 0);

    // A second version sits on the first; another object reads both back.
    runTask(journal.queue(QStringLiteral("Alice B.")));
    // A second journal over the same stored text checks that the state round-trips.
    ImapJournal reread = stored.journal(key);
    runTask(reread.load());
    EXPECT_EQ(reread.records().size(), 2u);
    ASSERT_EQ(reread.heads().size(), 1u);
    EXPECT_EQ(reread.heads()[0]["parents"], json::Json::array({headId.toStdString()}));
    EXPECT_EQ(json::asString(reread.heads()[0]["signature"]), QStringLiteral("Alice B."));
    // Both versions are pending because neither has been uploaded.
    EXPECT_EQ(reread.pendingCount(), 2);

    // Copies never reach the journal.
    reread.records()[0]["signature"] = "changed";
    // records() hands out a copy, so editing it leaves the journal unchanged.
    EXPECT_NE(reread.records()[0]["signature"], "changed");
}

TEST(ImapJournalTest, ConflictsAreResolvedOnlyByNamingEveryHead)
{
    const ImapExperiment key = testKey();
    StoredState stored;
    // Two roots with no link between them give two heads.
    stored.text = stateOf({{id(2), historyRecord(key, 2, {})}, {id(1), historyRecord(key, 1, {})}});
    ImapJournal journal = stored.journal(key);
    runTask(journal.load());
    EXPECT_EQ(idsOf(journal.heads()), (QStringList{id(2), id(1)}));
    const QString before = *stored.text;

    // Queueing without naming the heads is refused while there is a conflict.
    EXPECT_EQ(catchFailure([&] { runTask(journal.queue(QStringLiteral("x"))); }),
              stateFailure("Choose a version before editing again."));
    // The named set must match the heads exactly: a subset, a superset and a set containing a
    // wrong id are all refused.
    for (const QSet<QString> &wrong : {QSet<QString>{id(1)}, QSet<QString>{id(1), id(2), id(3)},
                                       QSet<QString>{id(1), id(3)}})
        EXPECT_EQ(catchFailure([&] { runTask(journal.queue(QStringLiteral("x"), wrong)); }),
                  stateFailure("Versions changed. Review the conflict again."));
    // None of the refusals writes to the store.
    EXPECT_EQ(*stored.text, before);

    // Naming exactly both heads merges them; the new head lists both as parents, id(1) first.
    runTask(journal.queue(QStringLiteral("merged"), QSet<QString>{id(1), id(2)}));
    ASSERT_EQ(journal.heads().size(), 1u);
    EXPECT_EQ(journal.heads()[0]["parents"], json::Json::array({id(1).toStdString(), id(2).toStdString()}));
}

TEST(ImapJournalTest, LoadRefusesBrokenStatesAndKeepsWhatItHad)
{
    const ImapExperiment key = testKey();
    const QString root = historyRecord(key, 1, {});
    const QString plain = sealRecord(key, {{"id", id(3).toStdString()}, {"signature", "no history"}});
    const QString child = historyRecord(key, 2, {id(1)});
    const QString onPlain = historyRecord(key, 4, {id(3)});
    const QString cycleA = historyRecord(key, 5, {id(6)});
    const QString cycleB = historyRecord(key, 6, {id(5)});

    // Only the first case loads. It has a duplicated pending id, validity 4, a null lastUid and a
    // record without parents beside the history. Every other case must fail with its failure.
    const struct {
        QString state;
        test::CaughtFailure failure;
    } cases[] = {
        {stateOf({{id(1), root}, {id(2), child}, {id(3), plain}}, {id(2), id(2)}, 4, nullptr), test::noFailure()},
        {QStringLiteral(R"({"v":2})"), formatFailure("Unsupported test journal.")},
        {QStringLiteral("[]"), test::typeFailure()},
        {QStringLiteral(R"({"v":1,"records":[],"pending":[],"uidValidity":null,"lastUid":0})"),
         test::typeFailure()},
        {QStringLiteral(R"({"v":1,"records":{},"pending":[1],"uidValidity":null,"lastUid":0})"),
         test::typeFailure()},
        {QStringLiteral(R"({"v":1,"records":{},"pending":[],"uidValidity":null,"lastUid":0,"x":1})"),
         formatFailure("Invalid test journal.")},
        {stateOf({}, {}, 0), formatFailure("Invalid IMAP checkpoint.")},
        {stateOf({}, {}, "1"), formatFailure("Invalid IMAP checkpoint.")},
        {stateOf({}, {}, nullptr, -1), formatFailure("Invalid IMAP checkpoint.")},
        {QStringLiteral(R"({"v":1,"records":{},"pending":[],"uidValidity":null})"),
         formatFailure("Invalid IMAP checkpoint.")},
        {stateOf({{id(9), root}}), formatFailure("Invalid test journal.")},
        {stateOf({{id(1), root}}, {id(2)}), formatFailure("Missing queued test record.")},
        {stateOf({{id(2), child}}), formatFailure("Incomplete test history.")},
        {stateOf({{id(3), plain}, {id(4), onPlain}}), formatFailure("Incomplete test history.")},
        {stateOf({{id(5), cycleA}, {id(6), cycleB}, {id(1), root}}), formatFailure("Cyclic test revisions.")},
        {stateOf({{id(1), root + QString(8193 - root.size(), u' ')}}),
         formatFailure("Settings history reached this development version’s storage limit.")},
    };

    // Loaded before the cases so the end of the test can check that a failed reload keeps this
    // state.
    StoredState good;
    good.text = stateOf({{id(1), root}});
    ImapJournal journal = good.journal(key);
    runTask(journal.load());
    for (const auto &c : cases) {
        StoredState stored;
        stored.text = c.state;
        ImapJournal other = stored.journal(key);
        // Each case loads from its own store; the first 200 characters of the state label any
        // failure.
        EXPECT_EQ(catchFailure([&] { runTask(other.load()); }), c.failure) << c.state.left(200).toStdString();
    }
    // The first case collapsed its repeated pending id and read a null lastUid.
    StoredState first;
    first.text = cases[0].state;
    ImapJournal loaded = first.journal(key);
    runTask(loaded.load());
    EXPECT_EQ(loaded.pendingCount(), 1);
    EXPECT_EQ(loaded.uidValidity(), 4);
    EXPECT_EQ(loaded.lastUid(), 0);
    EXPECT_EQ(idsOf(loaded.heads()), QStringList{id(2)});

    // A failed load leaves the journal as it was.
    good.text = stateOf({{id(2), child}});
    EXPECT_THROW(runTask(journal.load()), FormatError);
    // The journal still holds the record from its earlier good load.
    EXPECT_EQ(idsOf(journal.records()), QStringList{id(1)});
}

TEST(ImapJournalTest, StateChangedUnderTheJournalIsNotOverwritten)
{
    const ImapExperiment key = testKey();
    // Both the compare-and-set store and the read-compare-write path must detect the concurrent
    // write.
    for (const bool compareAndSet : {true, false}) {
        StoredState stored;
        ImapJournal mine = stored.journal(key, compareAndSet);
        ImapJournal theirs = stored.journal(key, compareAndSet);
        runTask(mine.load());
        runTask(theirs.load());
        // `theirs` writes first, so the state `mine` loaded is now stale.
        runTask(theirs.queue(QStringLiteral("theirs")));
        const QString after = *stored.text;
        EXPECT_EQ(catchFailure([&] { runTask(mine.queue(QStringLiteral("mine"))); }),
                  stateFailure("Saved sync state changed. Reload before retrying."));
        EXPECT_EQ(*stored.text, after);
        // The refused queue leaves `mine` as it was after loading: no records and no saved state.
        EXPECT_TRUE(mine.records().empty());
        EXPECT_FALSE(mine.savedState());
    }
}

TEST(ImapJournalTest, IngestTakesCopiesOnceAndRefusesDifferentOnes)
{
    const ImapExperiment key = testKey();
    StoredState stored;
    ImapJournal journal = stored.journal(key);
    runTask(journal.load());
    runTask(journal.queue(QStringLiteral("mine")));
    // The envelope of the only stored record, which is the one just queued.
    const QString mine = json::asString(json::parse(*stored.text)["records"].begin().value());

    const QString root = historyRecord(key, 1, {});
    // The batch holds the journal's own record, which clears its pending mark, plus the same root
    // twice, which is kept once. The checkpoint is validity 5, lastUid 10, with no more pages.
    runTask(journal.ingest({mine, root, root}, {{}, 5, 10, false}));
    EXPECT_EQ(journal.pendingCount(), 0);
    EXPECT_EQ(journal.records().size(), 2u);
    EXPECT_EQ(journal.lastUid(), 10);

    const QString before = *stored.text;
    const QString otherCopy = historyRecord(key, 1, {}, "different");
    // A different copy of id(1) rejects the whole batch, including the new id(2).
    EXPECT_EQ(catchFailure([&] { runTask(journal.ingest({historyRecord(key, 2, {}), otherCopy}, {{}, 5, 11, false})); }),
              formatFailure("Conflicting copies of a test record."));
    EXPECT_EQ(*stored.text, before);
    EXPECT_EQ(journal.records().size(), 2u);

    const QString regress = QStringLiteral("Invalid or regressing IMAP checkpoint.");
    // Each checkpoint is refused: lastUid 9 goes back from 10, hasMore is set, validity is 0, and
    // lastUid is negative.
    for (const ImapTestChanges &bad : {ImapTestChanges{{}, 5, 9, false}, ImapTestChanges{{}, 5, 12, true},
                                       ImapTestChanges{{}, 0, 12, false}, ImapTestChanges{{}, 6, -1, false}})
        EXPECT_EQ(catchFailure([&] { runTask(journal.ingest({}, bad)); }), formatFailure(regress));
    // A new validity starts the checkpoint again wherever the folder is.
    runTask(journal.ingest({}, {{}, 6, 1, false}));
    // Validity 6 differs from 5, so lastUid may drop to 1.
    EXPECT_EQ(journal.uidValidity(), 6);
    EXPECT_EQ(journal.lastUid(), 1);
}

TEST(ImapJournalTest, HistoryLimitHoldsAtLoadAndCommit)
{
    const ImapExperiment key = testKey();
    std::vector<std::pair<QString, QString>> records;
    // 4096 records without parents load fine; adding one more must fail.
    for (int n = 0; n < 4096; ++n)
        records.emplace_back(id(n), sealRecord(key, {{"id", id(n).toStdString()}, {"signature", "s"}}));
    StoredState stored;
    stored.text = stateOf(records);
    ImapJournal journal = stored.journal(key);
    runTask(journal.load());
    EXPECT_EQ(journal.records().size(), 4096u);
    const QString before = *stored.text;
    EXPECT_EQ(catchFailure([&] { runTask(journal.queue(QStringLiteral("one more"))); }),
              formatFailure("Settings history reached this development version’s storage limit."));
    // The refused commit leaves the store, the record count and the pending count unchanged.
    EXPECT_EQ(*stored.text, before);
    EXPECT_EQ(journal.records().size(), 4096u);
    EXPECT_EQ(journal.pendingCount(), 0);
}

TEST(ImapJournalTest, SynchronizeUploadsPendingAndReadsItBack)
{
    const ImapExperiment key = testKey();
    FakeFolder folder;
    // The folder already holds a root at UID 1, as if another device had uploaded it.
    folder.add(historyRecord(key, 1, {}));
    StoredState stored;
    ImapJournal journal = stored.journal(key);
    runTask(journal.load());

    // Nothing pending: one read.
    runTask(journal.synchronize(folder.reader(), folder.uploader()));
    // With pageSize 2, the single message fits in one page, so one read is enough.
    EXPECT_EQ(folder.fetches, 1);
    EXPECT_EQ(journal.uidValidity(), 9);
    EXPECT_EQ(journal.lastUid(), 1);

    runTask(journal.queue(QStringLiteral("next")));
    folder.fetches = 0;
    runTask(journal.synchronize(folder.reader(), folder.uploader()));
    EXPECT_EQ(folder.messages.size(), 2u);
    // Two reads: the new record is uploaded at UID 2 and read back, which clears its pending mark.
    EXPECT_EQ(folder.fetches, 2);
    EXPECT_EQ(journal.pendingCount(), 0);
    EXPECT_EQ(journal.lastUid(), 2);
    ASSERT_EQ(journal.heads().size(), 1u);
    // The queued version is built on the root ingested from the folder, so it is the only head.
    EXPECT_EQ(journal.heads()[0]["parents"], json::Json::array({id(1).toStdString()}));

    // A failed upload ends the pass and keeps the record pending.
    runTask(journal.queue(QStringLiteral("later")));
    const auto failing = [](QString) -> QCoro::Task<void> {
        // The throw happens inside the coroutine, so it surfaces when the pass awaits the upload.
        throw FormatError(QStringLiteral("upload refused"));
        co_return;
    };
    EXPECT_THROW(runTask(journal.synchronize(folder.reader(), failing)), FormatError);
    EXPECT_EQ(journal.pendingCount(), 1);

    // Told to stop before the first read: nothing happens.
    const QString before = *stored.text;
    folder.fetches = 0;
    // The third argument tells the pass whether to continue; returning false stops it before any
    // read or write.
    EXPECT_THROW(runTask(journal.synchronize(folder.reader(), folder.uploader(), [] { return false; })),
                 SyncOperationInterrupted);
    EXPECT_EQ(folder.fetches, 0);
    EXPECT_EQ(*stored.text, before);
}

TEST(ImapJournalTest, OneOperationAtATime)
{
    const ImapExperiment key = testKey();
    ManualClock clock;
    StoredState stored;
    ImapJournal journal = stored.journal(key);
    runTask(journal.load());
    // Suspends on the manual clock, so the pass stays in progress until the clock is advanced.
    const ImapTestPageReader slow = [&clock](std::optional<std::int64_t>, std::int64_t) -> QCoro::Task<ImapTestChanges> {
        co_await clock.sleep(1s);
        co_return ImapTestChanges{{}, 3, 0, false};
    };
    // The pass runs until the reader suspends and keeps hold of the journal meanwhile.
    QCoro::Task<void> pass = journal.synchronize(slow, [](QString) -> QCoro::Task<void> { co_return; });
    EXPECT_EQ(catchFailure([&] { runTask(journal.queue(QStringLiteral("x"))); }),
              stateFailure("Sync is already updating this journal."));
    clock.advance(1s);
    // Finishing the pass stores the reader's validity 3 and releases the journal.
    runTask(std::move(pass));
    EXPECT_EQ(journal.uidValidity(), 3);
    // With the pass over, queueing works again.
    runTask(journal.queue(QStringLiteral("x")));
    EXPECT_EQ(journal.pendingCount(), 1);
}

} // namespace
} // namespace veltrano
