/*
 * Tests for how the store writes records. They cover revisions and the change queue from save and
 * saveAll, refusal of unsupported records and secret-bearing payloads, and expected-revision
 * checks. They also cover the IMAP journal writes that take signatures, settings and appearance
 * preferences out of the ordinary change queue. WritesTest opens the store with a
 * SequenceRandomSource, so change ids are predictable. It counts change events by delivering
 * posted events on demand. expectRefused checks that a refused call leaves both the raw dump and
 * the event count unchanged.
 */
#include "support/sequence_random_source.h"
#include "store_fixture.h"

#include <QCoreApplication>

namespace veltrano::test {
namespace {

// Journal group id of 32 lower-case hex characters. The cases below show upper-case, shorter or
// line-ended variants being refused.
const QString group = "0123456789abcdef0123456789abcdef";
const QString otherGroup = "fedcba9876543210fedcba9876543210";
// Message the store gives for every inconsistent journal write.
const QString signatureChanged = "Signature sync changed. Reopen the editor.";

class WritesTest : public StoreTest {
protected:
    void SetUp() override
    {
        // Opened with the sequence source, so the first change id is 000102…0f and the second
        // 101112…1f.
        store = openStore(random);
        // Counts each change signal once it has been delivered.
        QObject::connect(&store->localChanges(), &LocalChangeEvents::changed, [this] { ++_events; });
    }

    // Delivers the queued change events and counts them.
    int events()
    {
        // Queued change signals are delivered only here, so the count reflects every write made
        // before the call.
        QCoreApplication::sendPostedEvents();
        return _events;
    }

    // Expects `write` to be refused with `failure` without writing anything
    // or signalling a change.
    template <typename F> void expectRefused(F &&write, const QString &failure)
    {
        const QStringList before = rawDump();
        const int eventsBefore = events();
        EXPECT_EQ(failureMessage(write), failure);
        EXPECT_EQ(rawDump(), before) << "a refused batch must leave the store as it was";
        EXPECT_EQ(events(), eventsBefore) << "no event for a refused batch";
    }

    // Puts "signature:acc" under the journal of `group` at state "s1".
    void enableSignatureJournal()
    {
        // No expected prior state and enable set to true: creates the route for the group and sets
        // its journal state to "s1".
        store->saveAll({{"signature:acc", "signature", parseJson(R"({"text":"Hi"})")}},
                       {.imapSignature = ImapSignatureWrite(std::nullopt, group, "signature:acc", "s1", "Hi", true)});
    }

    SequenceRandomSource random; // change ids 000102…0f, 101112…1f, …
    std::unique_ptr<ClientStore> store;

private:
    int _events = 0;
};

TEST_F(WritesTest, EverySaveCountsARevisionAndQueuesAChangeFromTheRevisionBefore)
{
    store->save("identity:a", "identity", parseJson(R"({"name":"Ann"})"));
    store->save("identity:a", "identity", parseJson(R"({"name":"Anne","z":{"b":1,"a":2}})"));
    // Each save raises the revision by one, from 0 to 1 to 2.
    EXPECT_EQ(store->revision("identity:a"), 2);
    EXPECT_EQ(json::dump(*store->read("identity:a")), R"({"name":"Anne","z":{"b":1,"a":2}})") << "member order kept";
    // One event per save call.
    EXPECT_EQ(events(), 2);

    const auto pending = store->pending();
    ASSERT_EQ(pending.size(), 2u);
    // base_revision is the revision before the save: 0 for the first change, 1 for the second. The
    // payload is kept as JSON text.
    EXPECT_EQ(json::dump(pending[0]),
              R"({"sequence":1,"change_id":"000102030405060708090a0b0c0d0e0f","entity_id":"identity:a",)"
              R"("kind":"identity","base_revision":0,"payload":"{\"name\":\"Ann\"}"})");
    EXPECT_EQ(json::dump(pending[1]),
              R"({"sequence":2,"change_id":"101112131415161718191a1b1c1d1e1f","entity_id":"identity:a",)"
              R"("kind":"identity","base_revision":1,"payload":"{\"name\":\"Anne\",\"z\":{\"b\":1,\"a\":2}}"})");

    // One batch, one transaction, one event.
    store->saveAll({{"account:a", "account", parseJson(R"({"id":"a"})")},
                    {"draft-state:d", "preference", parseJson(R"({"deleted":true})")},
                    {"account:a", "account", parseJson(R"({"id":"a","name":"A"})")}});
    // The three-record batch adds one event, from 2 to 3.
    EXPECT_EQ(events(), 3);
    // 2 earlier changes plus 3 from the batch make 5 queued changes.
    EXPECT_EQ(store->revision("account:a"), 2) << "a record twice in a batch is saved twice";
    EXPECT_EQ(store->pending().size(), 5u);
}

TEST_F(WritesTest, UnsupportedRecordsAndSecretsAreRefusedBeforeAnyWrite)
{
    const QString unsupported = "Unsupported app record";
    const QString secrets = "Secrets belong in the device vault";
    const struct {
        ClientRecord record;
        QString failure;
    } cases[] = {
        {{"", "identity", parseJson("{}")}, unsupported},
        {{"draft:d", "draft", parseJson("{}")}, unsupported},
        {{"identity:a", "Identity", parseJson("{}")}, unsupported},
        {{"identity:a", "identity", parseJson("[]")}, unsupported},
        {{"account:a", "account", parseJson(R"({"imapHost":"h","password":""})")}, secrets},
        {{"account:a", "account", parseJson(R"({"oauth":{"inner":{"refreshTOKEN":1}}})")}, secrets},
        {{"account:a", "account", parseJson(R"({"list":[1,"x",{"PassWord":null}]})")}, secrets},
        {{"account:a", "account", parseJson(R"({"l":[[{"clientSecret":{}}]]})")}, secrets},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.record.id.toStdString() + " " + json::dump(c.record.payload).toStdString());
        // A good record ahead of the bad one is not written either.
        expectRefused([&] { store->saveAll({{"identity:ok", "identity", parseJson("{}")}, c.record}); }, c.failure);
        // The same refusal is thrown as ArgumentError.
        EXPECT_THROW(store->saveAll({c.record}), ArgumentError);
    }
    // The good record before each bad one was never written.
    EXPECT_EQ(store->revision("identity:ok"), 0);

    // Only member names are inspected, never values.
    store->save("identity:a", "identity", parseJson(R"({"name":"my password token secret","x":["token"]})"));
    EXPECT_EQ(store->revision("identity:a"), 1);
}

TEST_F(WritesTest, TwoJournalWritesForOneRecordAreRefused)
{
    const ClientRecord record{"signature:acc", "signature", parseJson(R"({"text":"Hi"})")};
    // One signature write, enabling the journal from no prior state.
    const ImapSignatureWrite write(std::nullopt, group, "signature:acc", "s1", "Hi", true);
    // The same write twice for one record, whether twice in imapSettings or once there and once as
    // imapSignature, is refused.
    expectRefused([&] { store->saveAll({record}, {.imapSettings = {write, write}}); },
                  "Duplicate encrypted setting write.");
    expectRefused([&] { store->saveAll({record}, {.imapSettings = {write}, .imapSignature = write}); },
                  "Duplicate encrypted setting write.");
    EXPECT_THROW(store->saveAll({record}, {.imapSettings = {write, write}}), ArgumentError);
}

TEST_F(WritesTest, ExpectedRevisionsMustMatchForEveryRecordOfTheBatch)
{
    const QString moved = "Settings changed while the editor was open.";
    const ClientRecord a{"identity:a", "identity", parseJson(R"({"name":"A"})")};
    const ClientRecord b{"signature:a", "signature", parseJson(R"({"text":"B"})")};
    using Revisions = std::map<QString, std::int64_t>;

    // An empty map has no entry for identity:a, and a record without an expected revision is
    // refused.
    expectRefused([&] { store->saveAll({a}, {.expectedRevisions = Revisions{}}); }, moved);
    store->saveAll({a}, {.expectedRevisions = Revisions{{"identity:a", 0}}});
    // identity:a is now at revision 1, so expecting 0 fails.
    expectRefused([&] { store->saveAll({a}, {.expectedRevisions = Revisions{{"identity:a", 0}}}); }, moved);
    // The failure comes at the last record: the first one stays unwritten.
    expectRefused([&] { store->saveAll({a, b}, {.expectedRevisions = Revisions{{"identity:a", 1}}}); }, moved);
    // signature:a does not exist yet, so expecting 2 fails against its revision 0.
    expectRefused([&] { store->saveAll({a, b}, {.expectedRevisions = Revisions{{"identity:a", 1}, {"signature:a", 2}}}); },
                  moved);
    // Both expectations match, so both records are written.
    store->saveAll({a, b}, {.expectedRevisions = Revisions{{"identity:a", 1}, {"signature:a", 0}}});
    EXPECT_EQ(store->revision("identity:a"), 2);
    EXPECT_EQ(store->revision("signature:a"), 1);
    // Events come from the save at revision 0 and the final batch. Refused calls add none.
    EXPECT_EQ(events(), 2);
}

TEST_F(WritesTest, EnablingASignatureJournalTakesTheRecordOverWithARecoverySnapshot)
{
    store->save("signature:acc", "signature", parseJson(R"({"text":"One"})"));
    store->save("signature:acc", "signature", parseJson(R"({"text":"Two"})"));
    store->save("identity:acc", "identity", parseJson(R"({"name":"N"})"));
    insertConflict("signature:acc", R"({"entityId":"signature:acc","text":"Other"})");
    insertConflict("k2", R"({"entityId":"signature:acc","n":2})");
    insertConflict("k3", R"({"entityId":"identity:acc"})");

    // Enables the signature journal for a record that has two queued changes and two conflicts
    // naming it.
    store->saveAll({{"signature:acc", "signature", parseJson(R"({"text":"Three"})")}},
                   {.imapSignature = ImapSignatureWrite(std::nullopt, group, "signature:acc", "state-1", "Three", true)});
    // Three earlier saves plus this batch make four events.
    EXPECT_EQ(events(), 4);
    // The route key for the record holds its group, which makes it IMAP-managed.
    EXPECT_EQ(store->syncMeta("imap-signature-route:signature:acc"), group);
    EXPECT_TRUE(store->isImapManaged("signature:acc"));
    // The journal state is filed under the signature journal, not the settings journal.
    EXPECT_EQ(store->syncMeta("imap-signature-journal-v1:" + group), "state-1");
    EXPECT_EQ(store->syncMeta("imap-settings-journal-v1:" + group), std::nullopt);
    // Before takeover, the recovery snapshot keeps the record's previous local payload. It also
    // keeps its queued changes and every conflict whose entityId names it.
    EXPECT_EQ(store->syncMeta("imap-signature-recovery:signature:acc"),
              QString(R"({"local":{"text":"Two"},"pending":[)"
                      R"({"sequence":1,"change_id":"000102030405060708090a0b0c0d0e0f","entity_id":"signature:acc",)"
                      R"("kind":"signature","base_revision":0,"payload":"{\"text\":\"One\"}"},)"
                      R"({"sequence":2,"change_id":"101112131415161718191a1b1c1d1e1f","entity_id":"signature:acc",)"
                      R"("kind":"signature","base_revision":1,"payload":"{\"text\":\"Two\"}"}],)"
                      R"("conflicts":[{"entityId":"signature:acc","text":"Other"},{"entityId":"signature:acc","n":2}]})"));
    // Takeover still counts a revision, from 2 to 3.
    EXPECT_EQ(store->revision("signature:acc"), 3);
    EXPECT_EQ(store->read("signature:acc"), parseJson(R"({"text":"Three"})"));
    const auto pending = store->pending();
    ASSERT_EQ(pending.size(), 1u) << "old changes dropped, no new one queued";
    EXPECT_EQ(pending[0]["entity_id"], "identity:acc");
    // The conflict row keyed by the record id is deleted; the snapshot keeps it.
    EXPECT_EQ(store->conflicts(), (std::vector<json::Json>{parseJson(R"({"entityId":"signature:acc","n":2})"),
                                                          parseJson(R"({"entityId":"identity:acc"})")}));

    // Once routed, a plain save of the record is refused.
    expectRefused([&] { store->save("signature:acc", "signature", parseJson(R"({"text":"Four"})")); },
                  "This setting must be saved through encrypted IMAP.");

    // A later signature write arriving among the settings writes is still
    // filed under the signature journal.
    const ImapSignatureWrite next(QString("state-1"), group, "signature:acc", "state-2", "Four");
    store->saveAll({{"signature:acc", "signature", parseJson(R"({"text":"Four"})")}}, {.imapSettings = {next}});
    EXPECT_EQ(store->syncMeta("imap-signature-journal-v1:" + group), "state-2");
    EXPECT_EQ(store->syncMeta("imap-settings-journal-v1:" + group), std::nullopt);
    // Revision 4, no change queued and one more event.
    EXPECT_EQ(store->revision("signature:acc"), 4);
    EXPECT_EQ(store->pending().size(), 1u);
    EXPECT_EQ(events(), 5);
}

TEST_F(WritesTest, InconsistentJournalWritesAreRefusedAndNothingIsWritten)
{
    // The route for signature:acc points to group and its state is "s1".
    enableSignatureJournal();
    const auto signature = [](const char *text) {
        return ClientRecord{"signature:acc", "signature", json::Json::object({{"text", text}})};
    };
    // Signature write to state "s2". By default it does not enable.
    const auto write = [](std::optional<QString> expected, const QString &g, bool enable = false) {
        return ImapSignatureWrite(std::move(expected), g, "signature:acc", "s2", "Hi", enable);
    };
    // Settings write that enables, with state "n" and no expected prior state.
    const auto identityWrite = [](const char *id, const char *kind, const QString &g) {
        return ImapSettingsWrite{id, kind, g, "n", parseJson("{}"), std::nullopt, std::nullopt, true};
    };
    const struct {
        const char *name;
        std::vector<ClientRecord> records;
        ImapSettingsWrite write;
    } cases[] = {
        {"kind does not fit the id", {{"identity:acc", "signature", parseJson("{}")}},
         identityWrite("identity:acc", "signature", group)},
        {"preference on another id", {{"prefs", "preference", parseJson("{}")}}, identityWrite("prefs", "preference", group)},
        {"unknown kind", {{"account:acc", "account", parseJson("{}")}}, identityWrite("account:acc", "account", group)},
        {"upper-case group", {{"identity:acc", "identity", parseJson("{}")}},
         identityWrite("identity:acc", "identity", group.toUpper())},
        {"short group", {{"identity:acc", "identity", parseJson("{}")}},
         identityWrite("identity:acc", "identity", group.chopped(1))},
        {"group with a line end", {{"identity:acc", "identity", parseJson("{}")}},
         identityWrite("identity:acc", "identity", group.chopped(1) + "\n")},
        {"payload differs by one character", {signature("Hj")}, write(QString("s1"), group)},
        {"payload members in another order",
         {{"signature:acc", "signature", parseJson(R"({"a":1,"text":"Hi"})")}},
         ImapSettingsWrite{"signature:acc", "signature", group, "s2", parseJson(R"({"text":"Hi","a":1})"), QString("s1")}},
        {"no record for the write", {{"identity:acc", "identity", parseJson("{}")}}, write(QString("s1"), group)},
        {"two records match the write", {signature("Hi"), signature("Hi")}, write(QString("s1"), group)},
        {"record of another kind", {{"signature:acc", "preference", parseJson(R"({"text":"Hi"})")}},
         write(QString("s1"), group)},
        {"enable over an existing route", {signature("Hi")}, write(QString("s1"), group, true)},
        {"route of another group", {signature("Hi")}, write(QString("s1"), otherGroup)},
        {"no route without enable", {{"identity:acc", "identity", parseJson("{}")}},
         ImapSettingsWrite{"identity:acc", "identity", group, "n", parseJson("{}")}},
        {"stale journal state", {signature("Hi")}, write(QString("s0"), group)},
        {"state expected absent", {signature("Hi")}, write(std::nullopt, group)},
        {"state expected but absent", {{"identity:acc", "identity", parseJson("{}")}},
         ImapSettingsWrite{"identity:acc", "identity", otherGroup, "n", parseJson("{}"), QString("x"), {}, true}},
    };
    // Every inconsistent case is refused with the same message and leaves nothing written.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        expectRefused([&] { store->saveAll(c.records, {.imapSettings = {c.write}}); }, signatureChanged);
    }
    // The consistent write goes through.
    store->saveAll({signature("Hi")}, {.imapSettings = {write(QString("s1"), group)}});
    EXPECT_EQ(store->syncMeta("imap-signature-journal-v1:" + group), "s2");
}

TEST_F(WritesTest, AppearanceSyncStaysWithTheMailboxThatEnabledIt)
{
    const QString elsewhere = "Appearance sync belongs to another mailbox.";
    const ClientRecord preferences{"preferences", "preference", parseJson(R"({"theme":"ocean"})")};
    // The new state is "p" plus the current event count. The first accepted write runs at 0 events
    // and gives "p0", the next at 1 gives "p1".
    const auto write = [&](std::optional<QString> expected, std::optional<QString> account, bool enable) {
        return ImapSettingsWrite{"preferences", "preference", group, "p" + QString::number(events()),
                                 preferences.payload, std::move(expected), std::move(account), enable};
    };

    // Enabling appearance sync needs a non-empty account. Both nullopt and "" are refused.
    expectRefused([&] { store->saveAll({preferences}, {.imapSettings = {write(std::nullopt, std::nullopt, true)}}); },
                  elsewhere);
    expectRefused([&] { store->saveAll({preferences}, {.imapSettings = {write(std::nullopt, QString(""), true)}}); },
                  elsewhere);
    // The enabling account is stored as the owner of appearance sync.
    store->saveAll({preferences}, {.imapSettings = {write(std::nullopt, QString("acc1"), true)}});
    EXPECT_EQ(store->syncMeta("imap-preferences-account"), "acc1");
    EXPECT_EQ(store->syncMeta("imap-settings-journal-v1:" + group), "p0");
    EXPECT_EQ(store->syncMeta("imap-signature-route:preferences"), group);

    // A write from another account is refused once acc1 owns it.
    expectRefused([&] { store->saveAll({preferences}, {.imapSettings = {write(QString("p0"), QString("acc2"), false)}}); },
                  elsewhere);
    store->saveAll({preferences}, {.imapSettings = {write(QString("p0"), QString("acc1"), false)}});
    EXPECT_EQ(store->syncMeta("imap-settings-journal-v1:" + group), "p1");
    // Journal writes still count revisions but queue no changes.
    EXPECT_EQ(store->revision("preferences"), 2);
    EXPECT_TRUE(store->pending().empty());
}

} // namespace
} // namespace veltrano::test
