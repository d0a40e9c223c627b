#include "core/errors.h"
#include "support/memory_secure_store.h"
#include "support/async_test.h"

#include <gtest/gtest.h>

namespace veltrano {
namespace {

using test::runTask;

constexpr int kLimit = 64;
const QString kKey = QStringLiteral("veltrano.test.v1");

std::string text(const std::optional<QString> &value) { return value ? value->toStdString() : "<none>"; }

std::string slotNames(const MemorySecureStore &store)
{
    std::string out;
    for (const QString &name : store.rawSlots().keys())
        out += name.toStdString() + " ";
    return out;
}

// Text of `bytes` UTF-8 bytes or a little less, cycling through code points
// of 1, 2, 3 and 4 bytes so that chunk limits fall inside every kind.
QString mixedText(int bytes, int seed = 0)
{
    static const QString pieces[] = {QStringLiteral("a"), QStringLiteral("é"), QStringLiteral("€"),
                                     QStringLiteral("😀")}; // 1, 2, 3, 4 bytes
    QString out;
    for (int i = seed, size = 0; size + 4 <= bytes; ++i) {
        out += pieces[i % 4];
        size += i % 4 + 1;
    }
    return out;
}

void expectEverySlotWithinLimit(const MemorySecureStore &store)
{
    for (auto it = store.rawSlots().cbegin(); it != store.rawSlots().cend(); ++it) {
        EXPECT_LE(it->toUtf8().size(), kLimit) << it.key().toStdString();
        EXPECT_TRUE(it->isValidUtf16()) << it.key().toStdString();
    }
}

TEST(ChunkedSecureStore, ValuesRoundTripAndFittingValuesStayPlain)
{
    struct Case {
        const char *name;
        QString value;
        bool plain; // stored as is under the key, nothing else
    };
    const QString exactlyLimit(kLimit, u'x');
    const Case cases[] = {
        {"empty", QString(), true},
        {"short", QStringLiteral("{\"v\":1}"), true},
        {"exactly the limit", exactlyLimit, true},
        {"one byte over", exactlyLimit + u'x', false},
        {"a multi-byte code point crosses the limit", QString(kLimit - 1, u'x') + QStringLiteral("€"), false},
        {"long mixed text", mixedText(1000), false},
        {"long mixed text, shifted", mixedText(1000, 1), false},
        {"long mixed text, shifted twice", mixedText(1000, 2), false},
        {"long mixed text, shifted thrice", mixedText(1000, 3), false},
        {"short but looks like a header", QStringLiteral("veltrano-chunked:v1:a:1:1:0000000000000000"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MemorySecureStore store(kLimit);
        runTask(store.write(kKey, c.value));
        EXPECT_EQ(text(runTask(store.read(kKey))), c.value.toStdString());
        expectEverySlotWithinLimit(store);
        if (c.plain) {
            EXPECT_EQ(store.rawSlots(), (QMap<QString, QString>{{kKey, c.value}}));
        } else {
            EXPECT_TRUE(store.rawSlots().value(kKey).startsWith(QStringLiteral("veltrano-chunked:v1:a:")));
            // The chunks, in order, are the value.
            QString joined;
            for (int i = 1; store.rawSlots().contains(ChunkedSecureStore::chunkName(kKey, u'a', i)); ++i)
                joined += store.rawSlots().value(ChunkedSecureStore::chunkName(kKey, u'a', i));
            EXPECT_EQ(joined.toStdString(), c.value.toStdString());
        }
    }
}

TEST(ChunkedSecureStore, OverwritesAndRemovalLeaveNoStaleChunks)
{
    MemorySecureStore store(kLimit);
    const QString neighbour = QStringLiteral("veltrano.test.v10");
    runTask(store.write(neighbour, mixedText(200)));
    const QMap<QString, QString> neighbourSlots = store.rawSlots();

    const QString longA = mixedText(1000), longB = mixedText(300, 1), shortC = QStringLiteral("c");
    const auto slotsOfKey = [&] {
        auto all = store.rawSlots();
        for (auto it = neighbourSlots.cbegin(); it != neighbourSlots.cend(); ++it) {
            EXPECT_EQ(all.value(it.key()), it.value()) << "neighbour changed: " << it.key().toStdString();
            all.remove(it.key());
        }
        return all;
    };
    const auto chunksIn = [&](QChar bank) {
        int n = 0;
        for (const QString &name : slotsOfKey().keys())
            n += name.startsWith(kKey + u'#' + bank);
        return n;
    };

    runTask(store.write(kKey, longA));
    EXPECT_EQ(text(runTask(store.read(kKey))), longA.toStdString());
    const int chunksOfA = chunksIn(u'a');
    EXPECT_GE(chunksOfA, 1000 / kLimit);
    EXPECT_EQ(slotsOfKey().size(), chunksOfA + 1);

    runTask(store.write(kKey, longB)); // a shorter long value, into bank b
    EXPECT_EQ(text(runTask(store.read(kKey))), longB.toStdString());
    EXPECT_EQ(chunksIn(u'a'), 0);
    EXPECT_EQ(slotsOfKey().size(), chunksIn(u'b') + 1);

    runTask(store.write(kKey, shortC));
    EXPECT_EQ(slotsOfKey(), (QMap<QString, QString>{{kKey, shortC}}));

    runTask(store.write(kKey, longA));
    EXPECT_EQ(text(runTask(store.read(kKey))), longA.toStdString());
    runTask(store.write(kKey, longA)); // same value again: the other bank
    EXPECT_EQ(text(runTask(store.read(kKey))), longA.toStdString());
    EXPECT_EQ(slotsOfKey().size(), chunksOfA + 1);

    runTask(store.remove(kKey));
    EXPECT_TRUE(slotsOfKey().isEmpty()) << slotNames(store);
    EXPECT_EQ(runTask(store.read(kKey)), std::nullopt);
    runTask(store.remove(kKey)); // removing a missing value is fine
    EXPECT_EQ(text(runTask(store.read(neighbour))), mixedText(200).toStdString());
}

TEST(ChunkedSecureStore, DamagedChunkSetsFailClearlyAndTheNextWriteRepairs)
{
    const QString value = mixedText(500);
    struct Case {
        const char *name;
        std::function<void(QMap<QString, QString> &)> damage;
        const char *message = "A value in secure storage is incomplete or damaged.";
    };
    const auto chunk = [](int i) { return ChunkedSecureStore::chunkName(kKey, u'a', i); };
    const auto header = [](QMap<QString, QString> &slots) -> QString & { return slots[kKey]; };
    const Case cases[] = {
        {"a chunk is missing", [&](auto &s) { s.remove(chunk(3)); }},
        {"the last chunk is missing", [&](auto &s) { s.remove(chunk(s.size() - 1)); }},
        {"a chunk changed, same length", [&](auto &s) { s[chunk(2)].replace(0, 1, u'#'); }},
        {"a chunk is empty", [&](auto &s) { s[chunk(2)].clear(); }},
        {"a chunk grew", [&](auto &s) { s[chunk(1)] += u'x'; }},
        {"chunks swapped", [&](auto &s) { std::swap(s[chunk(1)], s[chunk(2)]); }},
        {"a half-written set from a second writer",
         [&](auto &s) { s[chunk(2)] = mixedText(500, 1).left(s[chunk(2)].size()); }},
        {"the header counts one chunk too many",
         [&](auto &s) {
             auto &h = header(s);
             const auto fields = h.split(u':');
             h = QStringList{fields[0], fields[1], fields[2], QString::number(fields[3].toInt() + 1), fields[4],
                             fields[5]}
                     .join(u':');
         }},
        {"the header names a bank without chunks", [&](auto &s) { header(s).replace(QStringLiteral(":v1:a:"), QStringLiteral(":v1:b:")); }},
        {"the header has a bad bank", [&](auto &s) { header(s).replace(QStringLiteral(":v1:a:"), QStringLiteral(":v1:c:")); }},
        {"the header is cut short", [&](auto &s) { header(s).chop(3); }},
        {"the header has a leading zero", [&](auto &s) { header(s).replace(QStringLiteral(":v1:a:"), QStringLiteral(":v1:a:0")); }},
        {"the header claims a huge count",
         [&](auto &s) { header(s) = QStringLiteral("veltrano-chunked:v1:a:9999999:99999999:0123456789abcdef"); }},
        {"a newer format", [&](auto &s) { header(s).replace(QStringLiteral(":v1:"), QStringLiteral(":v2:")); },
         "A value in secure storage was saved by a newer version of Veltrano."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MemorySecureStore store(kLimit);
        runTask(store.write(kKey, value));
        c.damage(store.rawSlots());
        try {
            runTask(store.read(kKey));
            ADD_FAILURE() << "read a damaged value";
        } catch (const FormatError &e) {
            EXPECT_EQ(e.message().toStdString(), c.message);
        }
        // Overwriting replaces the damaged set; removal clears every slot.
        runTask(store.write(kKey, mixedText(300, 2)));
        EXPECT_EQ(text(runTask(store.read(kKey))), mixedText(300, 2).toStdString());
        runTask(store.remove(kKey));
        EXPECT_TRUE(store.rawSlots().isEmpty()) << slotNames(store);
    }
}

TEST(ChunkedSecureStore, AFailedWriteKeepsThePreviousValue)
{
    const QString previous = mixedText(400), next = mixedText(600, 3);
    const QString failure = QStringLiteral("Secure storage is unavailable.");
    // Fail at the n-th slot write of the second write (first chunk, a middle
    // chunk, the header that commits it).
    for (const int failAt : {1, 4, 11}) {
        SCOPED_TRACE(failAt);
        MemorySecureStore store(kLimit);
        runTask(store.write(kKey, previous));
        int writes = 0;
        QString failedSlot;
        store.setFault([&](MemorySecureStore::SlotOperation op, const QString &slot) {
            if (op == MemorySecureStore::SlotOperation::Write && ++writes == failAt) {
                failedSlot = slot;
                throw Failure(failure);
            }
        });
        try {
            runTask(store.write(kKey, next));
            ADD_FAILURE() << "the write reported success";
        } catch (const Failure &e) {
            EXPECT_EQ(e.message(), failure);
        }
        if (failAt == 11) {
            EXPECT_EQ(failedSlot, kKey) << "the header should be the 11th write";
        }
        store.setFault(nullptr);
        EXPECT_EQ(text(runTask(store.read(kKey))), previous.toStdString());
        // The leftovers of the failed write go with the next one, here a
        // shorter value into the same bank.
        const QString after = mixedText(150);
        runTask(store.write(kKey, after));
        EXPECT_EQ(text(runTask(store.read(kKey))), after.toStdString());
        EXPECT_TRUE(store.rawSlots().value(kKey).startsWith(QStringLiteral("veltrano-chunked:v1:b:3:")));
        EXPECT_EQ(store.rawSlots().size(), 4) << slotNames(store);
    }
}

TEST(ChunkedSecureStore, ChunksLeftByAnInterruptedSweepAreRemovedLater)
{
    MemorySecureStore store(kLimit);
    runTask(store.write(kKey, QStringLiteral("plain")));
    // As if a process died while sweeping: chunks 1..3 of bank a and 1..2 of
    // bank b remain next to a plain value.
    for (int i = 1; i <= 3; ++i)
        store.rawSlots()[ChunkedSecureStore::chunkName(kKey, u'a', i)] = QStringLiteral("stale");
    for (int i = 1; i <= 2; ++i)
        store.rawSlots()[ChunkedSecureStore::chunkName(kKey, u'b', i)] = QStringLiteral("stale");
    EXPECT_EQ(text(runTask(store.read(kKey))), "plain");
    runTask(store.remove(kKey));
    EXPECT_TRUE(store.rawSlots().isEmpty()) << slotNames(store);
}

TEST(ChunkedSecureStore, ConcurrentOperationsRunOneAtATime)
{
    MemorySecureStore store(kLimit);
    const QString a = mixedText(900), b = mixedText(700, 1);
    runTask(store.write(kKey, a));
    // Started together: without turns, the second write would pick the same
    // bank as the first and the read would meet half-replaced chunks.
    std::vector<std::string> reads;
    auto reader = [&]() -> QCoro::Task<void> { reads.push_back(text(co_await store.read(kKey))); };
    auto all = [&]() -> QCoro::Task<void> {
        auto w1 = store.write(kKey, b);
        auto r1 = reader();
        auto w2 = store.write(kKey, a);
        auto r2 = reader();
        co_await std::move(w1);
        co_await std::move(r1);
        co_await std::move(w2);
        co_await std::move(r2);
    };
    runTask(all());
    EXPECT_EQ(reads, (std::vector<std::string>{b.toStdString(), a.toStdString()}));
    EXPECT_EQ(text(runTask(store.read(kKey))), a.toStdString());
}

TEST(ChunkedSecureStore, RefusesBadKeysAndValues)
{
    MemorySecureStore store(kLimit);
    for (const QString &key : {QString(), QStringLiteral("a#a1"), QStringLiteral("a#b12"), QStringLiteral("a\nb"),
                               QStringLiteral("a\u0085b"), QString(513, u'k')}) {
        SCOPED_TRACE(key.toStdString());
        EXPECT_THROW(runTask(store.read(key)), ArgumentError);
        EXPECT_THROW(runTask(store.write(key, QStringLiteral("v"))), ArgumentError);
        EXPECT_THROW(runTask(store.remove(key)), ArgumentError);
    }
    EXPECT_THROW(runTask(store.write(kKey, QString(QChar(0xD800)))), ArgumentError);
    EXPECT_THROW(runTask(store.write(kKey, QString(ChunkedSecureStore::kMaxValueBytes + 1, u'x'))), ArgumentError);
    EXPECT_TRUE(store.rawSlots().isEmpty());
    EXPECT_THROW(MemorySecureStore(ChunkedSecureStore::kMinimumChunkLimitBytes - 1), ArgumentError);

    // "#" elsewhere is an ordinary character.
    for (const QString &key : {QStringLiteral("a#"), QStringLiteral("a#b"), QStringLiteral("a#a1x"), QString(512, u'k')}) {
        runTask(store.write(key, mixedText(100)));
        EXPECT_EQ(text(runTask(store.read(key))), mixedText(100).toStdString());
    }
}

TEST(ChunkedSecureStore, TheProductionLimitKeepsSlotsUnderWindowsCeiling)
{
    // 2,560 bytes is what Windows' credential store accepts; 4-byte code
    // points fill slots to within three bytes of the limit.
    MemorySecureStore store;
    const QString value = mixedText(20000, 3);
    runTask(store.write(kKey, value));
    EXPECT_EQ(text(runTask(store.read(kKey))), value.toStdString());
    const int chunks = int(store.rawSlots().size()) - 1;
    ASSERT_GE(chunks, 10);
    for (int i = 1; i <= chunks; ++i) {
        const auto bytes = store.rawSlots().value(ChunkedSecureStore::chunkName(kKey, u'a', i)).toUtf8().size();
        EXPECT_LE(bytes, 2048);
        if (i < chunks) {
            EXPECT_GE(bytes, 2045) << "chunk " << i << " is needlessly short";
        }
    }
}

} // namespace
} // namespace veltrano
