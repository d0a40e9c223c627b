// Two devices (two data folders with their own settings stores and
// gateways, one mailbox key) on one Dovecot account: the sender name and
// the signature travel from one to the other; switching sync on adopts the
// mailbox's version and keeps the old one; concurrent edits become two
// heads that a resolve merges; records that are not this key's own are
// refused and never applied.

#include "core/encoding.h"
#include "domain/mailbox_roles.h"
#include "support/caught_failure.h"
#include "support/dovecot_server.h"
#include "support/required_rig.h"
#include "sync/settings_sync/imap_settings_sync.h"
#include "sync/settings_sync/imap_signature_sync.h"

#include "../../mail/gateway/gateway_test_support.h"
#include "settings_device.h"
#include "settings_two_devices.h"

#include <QTemporaryDir>

namespace veltrano {
namespace {

using gateway::MailGateway;
using test::catchFailure;
using test::formatFailure;
using test::stateFailure;
using test::DovecotServer;

using test::Device;

// Collects the "id" of each journal head into a set, so duplicates collapse. resolve() and
// restorePrevious() take such a set as the versions the caller last saw.
QSet<QString> headIds(const ImapJournal &journal)
{
    QSet<QString> ids;
    for (const json::Json &head : journal.heads())
        ids.insert(json::asString(head["id"]));
    return ids;
}

class SettingsSyncDovecotTest : public test::SettingsTwoDevices {
protected:
    void SetUp() override
    {
        // The base setup runs first. The rig check comes before the server is built, so no server
        // is started without Dovecot.
        SettingsTwoDevices::SetUp();
        VELTRANO_REQUIRE_RIG(DovecotServer::isInstalled(), "dovecot is not installed");
        server = std::make_unique<DovecotServer>();
        // This must follow the server's creation: the options read server->clientTls(), and
        // openDevices() also creates the mailbox key from account(), which reads the server's host
        // and port.
        openDevices(options(server->clientTls()));
    }

    ClientAccount account() const override
    {
        // Called by the base fixture for every sync it opens, so it needs server to be set.
        return gateway::test_support::passwordAccount(server->host(), server->implicitTlsPort());
    }

    // Created in SetUp and owned for the whole test.
    std::unique_ptr<DovecotServer> server;
};

TEST_F(SettingsSyncDovecotTest, ASenderNameAndASignatureSetOnOneDeviceReachTheOther)
{
    nameAndSignatureTravel();
    // The records live in the ordinary folder of the mailbox.
    const QStringList names = test::runTask(a->gateway->readEncryptedTests(account(), this->names(*a).subKey().group()));
    // Three name records: the first version published when A switches on, then A's two saved
    // names; B only adopts and adds none.
    EXPECT_EQ(names.size(), 3);
}

TEST_F(SettingsSyncDovecotTest, SwitchingOnAdoptsTheMailboxVersionAndTheOldValueCanBeRestored)
{
    test::runTask(names(*a).enable());
    saveName(*a, QStringLiteral("From A"));
    test::runTask(signatures(*a).enable());
    saveSignature(*a, QStringLiteral("Sig A"));
    syncNames(*a);
    syncSignatures(*a);

    // B writes its own values straight into the store before switching on, so they become the
    // previous local values that enabling keeps.
    b->store->save(QStringLiteral("identity:acct-1"), QStringLiteral("identity"), json::Json{{"name", "Local B"}});
    b->store->save(QStringLiteral("signature:acct-1"), QStringLiteral("signature"), json::Json{{"text", "Sig B"}});
    // Enabling adopts the mailbox's version over B's local record and stores the displaced value
    // for a later restore.
    test::runTask(names(*b).enable());
    test::runTask(signatures(*b).enable());
    EXPECT_EQ(nameOn(*b), "From A");
    EXPECT_EQ(signatureOn(*b), "Sig A");
    EXPECT_EQ(names(*b).previousLocalValue(), (json::Json{{"name", "Local B"}}));
    EXPECT_EQ(signatures(*b).previousLocalSignature(), "Sig B");
    // A second switch does nothing.
    test::runTask(names(*b).enable());
    EXPECT_EQ(names(*b).previousLocalValue(), (json::Json{{"name", "Local B"}}));

    // Restoring passes the head ids B currently reads, so the restore is checked against the
    // versions B has seen.
    test::runTask(names(*b).restorePrevious(headIds(test::runTask(names(*b).read()))));
    test::runTask(signatures(*b).restorePrevious(headIds(test::runTask(signatures(*b).read()))));
    EXPECT_EQ(nameOn(*b), "Local B");
    // B's syncs publish the restored values; A's syncs then apply them.
    syncNames(*b);
    syncSignatures(*b);
    syncNames(*a);
    syncSignatures(*a);
    EXPECT_EQ(nameOn(*a), "Local B");
    EXPECT_EQ(signatureOn(*a), "Sig B");
    // A switched on first, with nothing to displace, so it kept no previous value; the empty head
    // set is never reached as a reason here.
    EXPECT_EQ(catchFailure([&] { test::runTask(names(*a).restorePrevious({})); }),
              stateFailure("No previous local value is saved."));
}

TEST_F(SettingsSyncDovecotTest, ConcurrentEditsGiveTwoHeadsThatAResolveMerges)
{
    test::runTask(names(*a).enable());
    // A publishes the first version; B then adopts it, so both edit from the same head.
    syncNames(*a);
    test::runTask(names(*b).enable());
    saveName(*a, QStringLiteral("A's edit"));
    saveName(*b, QStringLiteral("B's edit"));
    // A publishes first. B's sync then finds A's version next to its own, which gives two heads.
    syncNames(*a);
    const ImapJournal onB = syncNames(*b);
    EXPECT_EQ(onB.heads().size(), 2);
    EXPECT_EQ(nameOn(*b), "B's edit"); // a conflict changes no record
    // A's sync sees the same two heads and keeps its own record.
    EXPECT_EQ(syncNames(*a).heads().size(), 2);
    EXPECT_EQ(nameOn(*a), "A's edit");
    // While two heads remain, prepare refuses any new edit on this device.
    EXPECT_EQ(catchFailure([&] { saveName(*a, QStringLiteral("third")); }),
              stateFailure("Choose a version before editing again."));

    // A third device cannot join while the mailbox holds a conflict.
    Device c(options(server->clientTls()));
    EXPECT_EQ(catchFailure([&] { test::runTask(names(c).enable()); }),
              stateFailure("Resolve sender name versions on an enabled device first."));
    // The refused join leaves C disabled and writes no journal state under the group's meta key.
    EXPECT_FALSE(names(c).enabled());
    EXPECT_EQ(c.store->syncMeta(QStringLiteral("imap-settings-journal-v1:") + names(c).subKey().group()), std::nullopt);

    // An empty set of seen heads does not match the two current heads, so the resolve is refused
    // as stale.
    EXPECT_EQ(catchFailure([&] { test::runTask(names(*b).resolve(json::Json{{"name", "Merged"}}, {})); }),
              stateFailure("Versions changed. Review the conflict again."));
    // The ids from B's last sync match the mailbox, so the merge is accepted and becomes the local
    // record.
    test::runTask(names(*b).resolve(json::Json{{"name", "Merged"}}, headIds(onB)));
    EXPECT_EQ(nameOn(*b), "Merged");
    syncNames(*b);
    const ImapJournal merged = syncNames(*a);
    // The merged version replaces both heads, leaving one.
    EXPECT_EQ(merged.heads().size(), 1);
    EXPECT_EQ(nameOn(*a), "Merged");
    // With a single head, the third device can now join and adopts the merge.
    test::runTask(names(c).enable());
    EXPECT_EQ(nameOn(c), "Merged");
}

TEST_F(SettingsSyncDovecotTest, PrepareRefusesStaleEditorsAndWritesNothingForAnUnchangedValue)
{
    // A's sender-name sync, not yet enabled.
    ImapSettingsSync sync = names(*a);
    const ClientRecord record{sync.id(), QStringLiteral("identity"), json::Json{{"name", "X"}}};
    // Revision 0 does not match the store, so prepare reports a stale editor even before sync is
    // on.
    EXPECT_EQ(catchFailure([&] { test::runTask(sync.prepare(record, 0)); }),
              stateFailure("Sender name changed while editing."));
    EXPECT_EQ(catchFailure([&] { test::runTask(sync.synchronize()); }),
              stateFailure("Mailbox settings sync is not enabled."));
    test::runTask(sync.enable());
    saveName(*a, QStringLiteral("X"));
    // Snapshot of A's journal state; the refused and empty prepares below must leave it unchanged.
    const std::optional<QString> state = a->store->syncMeta(QStringLiteral("imap-settings-journal-v1:") + sync.subKey().group());

    const std::int64_t revision = a->store->revision(sync.id());
    // The record equals the stored value at the current revision, so prepare returns no write.
    EXPECT_EQ(test::runTask(sync.prepare(record, revision)), std::nullopt);
    // One revision behind the store counts as a stale editor.
    EXPECT_EQ(catchFailure([&] { test::runTask(sync.prepare(record, revision - 1)); }),
              stateFailure("Sender name changed while editing."));
    // A record of another account's id is refused with the same message, whatever its revision.
    const ClientRecord other{QStringLiteral("identity:acct-2"), QStringLiteral("identity"), json::Json{{"name", "Y"}}};
    EXPECT_EQ(catchFailure([&] { test::runTask(sync.prepare(other, revision)); }),
              stateFailure("Sender name changed while editing."));
    EXPECT_EQ(a->store->syncMeta(QStringLiteral("imap-settings-journal-v1:") + sync.subKey().group()), state);

    ImapSignatureSync signature = signatures(*a);
    test::runTask(signature.enable());
    // After enabling, the stored signature is the empty text, so preparing that same value yields
    // no write.
    const ClientRecord stored{signature.id(), QStringLiteral("signature"), json::Json{{"text", ""}}};
    EXPECT_EQ(test::runTask(signature.prepare(stored, a->store->revision(signature.id()))), std::nullopt);
    // Another account's signature id is refused.
    const ClientRecord elsewhere{QStringLiteral("signature:acct-2"), QStringLiteral("signature"), json::Json{{"text", "x"}}};
    EXPECT_EQ(catchFailure([&] { test::runTask(signature.prepare(elsewhere, a->store->revision(signature.id()))); }),
              stateFailure("Signature changed while Settings was open."));
}

TEST_F(SettingsSyncDovecotTest, AnotherKeyCannotTakeOverARecordItDoesNotOwn)
{
    test::runTask(names(*a).enable());
    test::runTask(signatures(*a).enable());
    // A second key, freshly created for the same mailbox, that never published these records.
    const ImapExperiment other = test::runTask(ImapExperiment::create(mailboxOf(account())));
    EXPECT_EQ(catchFailure([&] {
                  test::runTask(ImapSignatureSync::open(*a->store, *a->gateway, account(), other.encode()));
              }),
              stateFailure("The original shared key is required for this signature."));
    // The sender-name sync refuses the other key when it opens.
    EXPECT_EQ(catchFailure([&] { names(*a, other); }),
              stateFailure("Use the mailbox and shared key that own sender name sync."));
    // A key of another mailbox is refused by its parse.
    ClientAccount::Fields elsewhere = account().fields();
    elsewhere.username = QStringLiteral("bob");
    EXPECT_EQ(catchFailure([&] {
                  test::runTask(ImapSignatureSync::open(*a->store, *a->gateway, ClientAccount(elsewhere), key.encode()));
              }),
              formatFailure("Use the key for this same mailbox and server."));
}

TEST_F(SettingsSyncDovecotTest, RecordsThatAreNotThisKeysOwnAreRefusedAndNeverApplied)
{
    test::runTask(names(*a).enable());
    // A publishes "Trusted"; every refused case must leave B on this value.
    saveName(*a, QStringLiteral("Trusted"));
    syncNames(*a);
    test::runTask(names(*b).enable());
    const QString group = names(*a).subKey().group();
    const QString journalKey = QStringLiteral("imap-settings-journal-v1:") + group;
    // B's journal state after adopting; each case must leave it exactly as it is.
    const std::optional<QString> before = b->store->syncMeta(journalKey);

    const ImapExperiment subKey = names(*a).subKey();
    // Same group and mailbox as the real sub-key, but other key bytes, so its seal cannot be the
    // key's own.
    const ImapExperiment impostor(group, encoding::base64Encode(QByteArray(32, 'x')), subKey.mailbox(),
                                  ImapExperiment::kSubKeyPayloadLimit);
    // A sub-key derived from a different mailbox key, so its group differs from the one the
    // records are appended to.
    const ImapExperiment otherGroup = ImapSettingsSync::deriveSubKey(
        test::runTask(ImapExperiment::create(mailboxOf(account()))), MailboxSetting::identity);
    // One character of the sealed box changed.
    const auto altered = [](QString envelope) {
        // The search text is seven characters, so +10 lands on the third character of the box
        // value.
        const qsizetype at = envelope.indexOf(QStringLiteral("\"box\":\"")) + 10;
        // Swaps between 'A' and 'B', so the character always changes.
        envelope[at] = envelope[at] == u'A' ? u'B' : u'A';
        return envelope;
    };
    struct Case {
        const char *name;
        QString envelope;
        // Decides whether B's failure is the right refusal: some cases check only the failure
        // kind, others the exact failure.
        std::function<bool(const test::CaughtFailure &)> refused;
    };
    const Case cases[] = {
        {"sealed under another key of the same group", impostor.seal(QStringLiteral(R"({"name":"Mallory"})"), QStringList{}),
         [](const test::CaughtFailure &f) { return f.kind == test::FailureKind::Other; }},
        {"a malformed payload under the right key", subKey.seal(QStringLiteral("{\"name\":\"A\\nB\"}"), QStringList{}),
         [](const test::CaughtFailure &f) { return f == formatFailure("Invalid sender name."); }},
        {"altered after sealing", altered(subKey.seal(QStringLiteral(R"({"name":"Mallory"})"), QStringList{})),
         [](const test::CaughtFailure &f) { return f.kind == test::FailureKind::Other; }},
        {"an envelope of another group", otherGroup.seal(QStringLiteral(R"({"name":"Mallory"})"), QStringList{}),
         [](const test::CaughtFailure &f) { return f == formatFailure("Not a record for this test."); }},
        {"not an envelope", QStringLiteral("plain text"),
         [](const test::CaughtFailure &f) { return f.kind == test::FailureKind::Format; }},
    };
    // Each case appends one envelope into the group's folder, then expects B's sync to throw
    // without applying anything.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A's gateway appends the raw envelope directly, bypassing A's sync.
        test::runTask(a->gateway->appendEncryptedTest(account(), group, c.envelope));
        const test::CaughtFailure failure = catchFailure([&] { syncNames(*b); });
        EXPECT_TRUE(c.refused(failure)) << failure.message.toStdString();
        // Neither the record nor the journal state may change, whichever way the envelope was
        // refused.
        EXPECT_EQ(nameOn(*b), "Trusted");
        EXPECT_EQ(b->store->syncMeta(journalKey), before);
        // Out of the way for the next case: a fresh folder.
        test::runTask(a->gateway->imap(account(), [](imap::ImapSession &session) {
            // Without this, a bad envelope from an earlier case would stay in the folder and make
            // the next case fail for the wrong reason.
            return session.deleteMailbox(QString::fromUtf16(kVeltranoInternalFolderPath));
        }));
    }
}

} // namespace
} // namespace veltrano
