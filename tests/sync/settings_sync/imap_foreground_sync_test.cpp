// The workspace's periodic settings run against Dovecot: which accounts take
// part, automatic key set-up, sign-in failures that skip one account only,
// the counters, and the single failure at the end of a run.

#include "mail/gateway/mail_provider.h"
#include "support/caught_failure.h"
#include "support/dovecot_server.h"
#include "support/required_rig.h"
#include "sync/mailbox_key/mailbox_key_setup.h"
#include "sync/settings_sync/imap_foreground_sync.h"
#include "sync/settings_sync/imap_settings_sync.h"
#include "sync/settings_sync/imap_signature_sync.h"
#include "sync/settings_sync/settings_stage.h"

#include "../../mail/gateway/gateway_test_support.h"
#include "settings_device.h"

namespace veltrano {
namespace {

using test::DovecotServer;
using Device = test::SettingsDevice;

// The one failure sentence a run throws when any account failed, after the run has still gone
// through every account; run() returns it, and returns an empty string for a run that completed.
const QString kRunFailed =
    QStringLiteral("Encrypted IMAP retry could not finish. Saved changes remain on this device.");

// Each test gets one Dovecot server with OAuth sign-in, one device `a`, and a foreground sync
// built on that device's store, gateway and vault; `vaultReads` collects the slot name of every
// secure-storage read, so tests can count how often an account's key was read.
class ImapForegroundSyncTest : public gateway::test_support::GatewayFixture {
protected:
    void SetUp() override
    {
        GatewayFixture::SetUp();
        // Skips the test when dovecot is absent, before any server is started.
        VELTRANO_REQUIRE_RIG(DovecotServer::isInstalled(), "dovecot is not installed");
        DovecotServer::Options o;
        o.oauth = true;
        server = std::make_unique<DovecotServer>(o);
        // bob() signs in with this token, so the server must map it to user bob before any run.
        server->acceptToken(QStringLiteral("bob-token"), QStringLiteral("bob"));
        a = std::make_unique<Device>(options(server->clientTls()));
        // The hook only records the slot name of each Read operation; it is installed before
        // `sync` is built so every key read the sync makes is counted.
        a->secure.setFault([this](MemorySecureStore::SlotOperation operation, const QString &slot) {
            if (operation == MemorySecureStore::SlotOperation::Read)
                vaultReads.push_back(slot);
        });
        sync = std::make_unique<ImapForegroundSync>(*a->store, *a->gateway, a->vault());
    }

    ClientAccount alice(const QString &password = QStringLiteral("secret")) const
    {
        // Uses the helper's default account id, which the tests write as acct-1 in record ids such
        // as "signature:acct-1".
        return gateway::test_support::passwordAccount(server->host(), server->implicitTlsPort(), false,
                                                      QStringLiteral("alice"), password);
    }
    // An account that signs in with OAuth; `provider` "microsoft_graph"
    // makes it a Graph account.
    ClientAccount bob(const QString &provider = QStringLiteral("google")) const
    {
        ClientAccount::Fields fields = gateway::test_support::oauthAccount(server->host(), server->implicitTlsPort(),
                                                                           provider, QStringLiteral("bob-token"),
                                                                           false, QStringLiteral("bob"))
                                           .fields();
        // Overriding the id keeps bob's records and vault slot apart from alice's, which readsOf
        // relies on.
        fields.id = QStringLiteral("acct-2");
        return ClientAccount(fields);
    }
    void markForSetUp(const ClientAccount &account)
    {
        // Setting the auto-switch key to "true" asks the next run to set up a mailbox key for this
        // account.
        a->store->setSyncMeta(MailboxKeySetup::autoSwitchKey(account.id()), QStringLiteral("true"));
    }
    QString bootstrap(const ClientAccount &account)
    {
        // Returns the account's stored bootstrap state, or "(none)" when set-up never recorded
        // one.
        return a->store->syncMeta(MailboxKeySetup::bootstrapKey(account.id())).value_or(QStringLiteral("(none)"));
    }
    int readsOf(const ClientAccount &account)
    {
        // Counts reads by substring match on the id, so an id that is a prefix of another (acct-1
        // and acct-10) would count both.
        return int(std::count_if(vaultReads.begin(), vaultReads.end(),
                                 [&](const QString &slot) { return slot.contains(account.id()); }));
    }
    // Runs once; the failure sentence, or "" for a run that returned.
    QString run(QList<ClientAccount> accounts, bool *result = nullptr)
    {
        try {
            // The run must finish within 60 seconds; `anyKey` is what synchronize returns.
            const bool anyKey = test::runTask(sync->synchronize(std::move(accounts)), std::chrono::seconds(60));
            // `result` is only written on a completed run, so callers first set it to the opposite
            // of the value they expect.
            if (result)
                *result = anyKey;
            return QString();
        } catch (const MailFailure &failure) {
            // Only MailFailure becomes a returned message; any other exception escapes and fails
            // the test.
            return failure.message();
        }
    }

    std::unique_ptr<DovecotServer> server;
    std::unique_ptr<Device> a;
    std::unique_ptr<ImapForegroundSync> sync;
    QStringList vaultReads;
};

// An unmarked Graph account is skipped: the run completes, reports no key, and never reads its
// slot. Each of the three marks on its own is then enough to make it take part.
TEST_F(ImapForegroundSyncTest, AGraphAccountTakesPartOnlyWhenMarkedRoutedOrCarryingTheAppearance)
{
    const ClientAccount graph = bob(QStringLiteral("microsoft_graph"));
    ASSERT_TRUE(gateway::isGraph(graph));
    bool result = true;
    EXPECT_EQ(run({graph}, &result), "");
    EXPECT_FALSE(result);
    EXPECT_EQ(readsOf(graph), 0);
    // A password account takes part with no mark at all.
    EXPECT_TRUE(sync->takesPart(alice()));

    for (const auto &mark : std::initializer_list<std::function<void()>>{
             [&] { markForSetUp(graph); },
             [&] { a->store->setSyncMeta(QStringLiteral("imap-signature-route:identity:acct-2"), QString(32, u'a')); },
             [&] { a->store->setSyncMeta(QStringLiteral("imap-preferences-account"), QStringLiteral("acct-2")); }}) {
        // All three marks are cleared before each case, so only the one set by mark() is present
        // when takesPart is checked.
        for (const QString &key : {MailboxKeySetup::autoSwitchKey(QStringLiteral("acct-2")),
                                   QStringLiteral("imap-signature-route:identity:acct-2"),
                                   QStringLiteral("imap-preferences-account")})
            a->store->removeSyncMeta(key);
        mark();
        EXPECT_TRUE(sync->takesPart(graph));
    }
}

TEST_F(ImapForegroundSyncTest, ASignInFailureInSetUpSkipsOnlyThatAccount)
{
    // Alice's server login with a wrong password under its own id acct-0, so it has its own slot,
    // bootstrap key and read count.
    const ClientAccount refused = [&] {
        ClientAccount::Fields fields = alice(QStringLiteral("wrong")).fields();
        fields.id = QStringLiteral("acct-0");
        return ClientAccount(fields);
    }();
    markForSetUp(refused);
    markForSetUp(alice());
    // The refused account comes first, so alice succeeding shows that one sign-in failure skips
    // only that account, while the run as a whole still fails.
    EXPECT_EQ(run({refused, alice()}), kRunFailed);
    EXPECT_EQ(bootstrap(refused), "(none)");
    // The set-up read the refused account's slot; no later stage did.
    EXPECT_EQ(readsOf(refused), 1);

    EXPECT_EQ(bootstrap(alice()), "ready");
    EXPECT_TRUE(sync->active());
    EXPECT_TRUE(a->store->isImapManaged(QStringLiteral("signature:acct-1")));
    // The versions queued by switching on were uploaded by this run.
    EXPECT_EQ(sync->queuedCount(), 0);
    EXPECT_EQ(sync->conflictCount(), 0);
    // The key read back from alice's slot names the journal group; a journal entry under that
    // group shows the run wrote it.
    const ImapExperiment key = ImapExperiment::parse(*a->slot(alice().id()), mailboxOf(alice()));
    EXPECT_TRUE(a->store->syncMeta(QStringLiteral("imap-journal-v1:") + key.group()).has_value());

    // A ready account runs without set-up.
    EXPECT_EQ(run({alice()}), "");
}

TEST_F(ImapForegroundSyncTest, AMailboxThatNeedsRecoveryIsRecordedWithoutFailingTheRun)
{
    // Another device announced its key for bob's mailbox.
    const QString box = mailboxOf(bob());
    // Writes another device's key marker, built from a different key text, into bob's mailbox
    // before the run.
    test::runTask(a->gateway->appendEncryptedTest(bob(), MailboxKeySetup::oauthMarkerGroup(box),
                                                  MailboxKeySetup::oauthMarker(box, QString(32, u'c'))));
    // With the marker present, set-up records "needs-recovery" instead of failing, and the run
    // reports no key.
    markForSetUp(bob());
    bool result = true;
    EXPECT_EQ(run({bob()}, &result), "");
    EXPECT_FALSE(result);
    EXPECT_EQ(bootstrap(bob()), "needs-recovery");
    const int reads = readsOf(bob());
    // Set-up is not tried again: only the base journal's read remains.
    EXPECT_EQ(run({bob()}), "");
    // The second run reads bob's slot exactly once more.
    EXPECT_EQ(readsOf(bob()), reads + 1);
}

TEST_F(ImapForegroundSyncTest, NoKeyAnywhereEndsInactiveAndAMissingKeyForARouteFailsTheRun)
{
    // Gives alice a key in the vault, so the first run reports a key and the sync ends active.
    test::runTask(a->vault().write(alice().id(), test::runTask(ImapExperiment::create(mailboxOf(alice()))).encode()));
    bool result = false;
    EXPECT_EQ(run({alice(), bob()}, &result), "");
    EXPECT_TRUE(result);
    EXPECT_TRUE(sync->active());

    // Removing every stored key makes the next run complete with no key and end inactive.
    a->secure.rawSlots().clear();
    EXPECT_EQ(run({alice(), bob()}, &result), "");
    EXPECT_FALSE(result);
    EXPECT_FALSE(sync->active());

    // A route without a key fails the run; the other account is still tried.
    a->store->setSyncMeta(QStringLiteral("imap-signature-route:signature:acct-1"), QString(32, u'a'));
    const int bobReads = readsOf(bob());
    EXPECT_EQ(run({alice(), bob()}), kRunFailed);
    // Bob's slot is still read once more although alice's route failed the run.
    EXPECT_EQ(readsOf(bob()), bobReads + 1);
    a->store->removeSyncMeta(QStringLiteral("imap-signature-route:signature:acct-1"));

    // So does an appearance account that is no longer in the list.
    a->store->setSyncMeta(QStringLiteral("imap-preferences-account"), QStringLiteral("acct-7"));
    EXPECT_EQ(run({alice()}), kRunFailed);
}

// Both devices share one key and queue their own first versions before either uploads. Device a
// uploads first without conflict; b then finds a's version beside its own, giving one extra head
// in each journal.
TEST_F(ImapForegroundSyncTest, ConcurrentVersionsAndWaitingRecordsAreCounted)
{
    const ImapExperiment key = test::runTask(ImapExperiment::create(mailboxOf(alice())));
    Device b(options(server->clientTls()));
    // Both devices switch on with their own first versions before either
    // uploads: two heads in each journal once both have run.
    for (Device *device : {a.get(), &b}) {
        test::runTask(device->vault().write(alice().id(), key.encode()));
        test::runTask(test::runTask(ImapSignatureSync::open(*device->store, *device->gateway, alice(), key.encode()))
                          .enable());
        test::runTask(test::runTask(ImapSettingsSync::open(*device->store, *device->gateway, alice(), key.encode(),
                                                           MailboxSetting::identity))
                          .enable());
    }
    EXPECT_EQ(run({alice()}), "");
    EXPECT_EQ(sync->conflictCount(), 0);
    // A second foreground sync working on b's store, gateway and vault.
    ImapForegroundSync other(*b.store, *b.gateway, b.vault());
    test::runTask(other.synchronize({alice()}));
    // Two conflicts: one in the signature journal and one in the settings journal.
    EXPECT_EQ(other.conflictCount(), 2);
    EXPECT_EQ(other.queuedCount(), 0);

    // A run refused by a held gate leaves the last run's counters.
    test::runTask(b.store->operationGate().run({}, [&](FlowContext) -> QCoro::Task<void> {
        bool busy = false;
        try {
            auto running = other.synchronize({alice()});
            co_await std::move(running);
        } catch (const SyncOperationBusy &) {
            busy = true;
        }
        EXPECT_TRUE(busy);
    }));
    EXPECT_EQ(other.conflictCount(), 2);
}

} // namespace
} // namespace veltrano
