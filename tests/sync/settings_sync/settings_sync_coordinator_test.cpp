// Saving sender names and signatures from the settings screen on real
// stores against Dovecot: routed records go with their journal writes in one
// transaction; any refusal stores nothing, not even the records before it.

#include "support/caught_failure.h"
#include "support/dovecot_server.h"
#include "support/required_rig.h"
#include "sync/settings_sync/imap_settings_sync.h"
#include "sync/settings_sync/imap_signature_sync.h"
#include "sync/settings_sync/settings_sync_coordinator.h"

#include "../../mail/gateway/gateway_test_support.h"
#include "settings_device.h"

namespace veltrano {
namespace {

using test::catchFailure;
using test::DovecotServer;
using test::stateFailure;
using Device = test::SettingsDevice;

// After SetUp, the first two ids have routes for the test account, while acct-9 has no synced
// account, so kUnrouted has no route.
const QString kName = QStringLiteral("identity:acct-1");
const QString kSignature = QStringLiteral("signature:acct-1");
const QString kUnrouted = QStringLiteral("identity:acct-9");

ClientRecord nameRecord(const QString &id, const char *name)
{
    return {id, QStringLiteral("identity"), json::Json{{"name", name}}};
}
ClientRecord signatureRecord(const char *text) { return {kSignature, QStringLiteral("signature"), json::Json{{"text", text}}}; }

// SetUp creates a key for the test account's mailbox, writes it to device a's vault, and switches
// on both the identity and the signature sync, so kName and kSignature are routed.
class SettingsSyncCoordinatorTest : public gateway::test_support::GatewayFixture {
protected:
    void SetUp() override
    {
        GatewayFixture::SetUp();
        VELTRANO_REQUIRE_RIG(DovecotServer::isInstalled(), "dovecot is not installed");
        server = std::make_unique<DovecotServer>();
        a = std::make_unique<Device>(options(server->clientTls()));
        key = test::runTask(ImapExperiment::create(mailboxOf(account())));
        test::runTask(a->vault().write(account().id(), key.encode()));
        test::runTask(names(*a).enable());
        test::runTask(signatures(*a).enable());
    }

    ClientAccount account() const
    {
        return gateway::test_support::passwordAccount(server->host(), server->implicitTlsPort());
    }
    ImapSettingsSync names(Device &device)
    {
        return test::runTask(
            ImapSettingsSync::open(*device.store, *device.gateway, account(), key.encode(), MailboxSetting::identity));
    }
    ImapSignatureSync signatures(Device &device)
    {
        return test::runTask(ImapSignatureSync::open(*device.store, *device.gateway, account(), key.encode()));
    }

    // The coordinator the workspace builds when Settings opens.
    SettingsSyncCoordinator coordinator(Device &device, QList<ClientAccount> accounts)
    {
        // The key callback counts every call, so tests can check how many times a save read the
        // key.
        return SettingsSyncCoordinator(*device.store, *device.gateway, std::move(accounts),
                                       [this, &device](ClientAccount of) {
                                           ++keyReads;
                                           return device.vault().read(of.id());
                                       });
    }
    SettingsSyncCoordinator coordinator(Device &device) { return coordinator(device, {account()}); }
    std::map<QString, std::int64_t> revisions(Device &device)
    {
        std::map<QString, std::int64_t> out;
        // These revisions are what Settings saw when it opened; save compares them against the
        // store before writing.
        for (const QString &id : {kName, kSignature, kUnrouted})
            out[id] = device.store->revision(id);
        return out;
    }
    QString stored(Device &device, const QString &id, const char *member)
    {
        const std::optional<json::Json> record = device.store->read(id);
        // Returns "(none)" when the record was never stored.
        return record ? json::asString((*record)[member]) : QStringLiteral("(none)");
    }

    std::unique_ptr<DovecotServer> server;
    std::unique_ptr<Device> a;
    // SetUp replaces this value with a freshly created key before any test reads it.
    ImapExperiment key{QString(32, QLatin1Char('0')), QString(44, QLatin1Char('A')).replace(43, 1, QLatin1Char('=')),
                       QString(), ImapExperiment::kMailboxKeyPayloadLimit};
    int keyReads = 0;
};

TEST_F(SettingsSyncCoordinatorTest, RoutedDocumentsAreStoredWithTheirJournalWritesAndTheKeyReadOnce)
{
    // Switching on queued each device value as the first version.
    test::runTask(names(*a).synchronize());
    test::runTask(signatures(*a).synchronize());
    test::runTask(coordinator(*a).save(
        {nameRecord(kUnrouted, "Other"), nameRecord(kName, "Ann"), signatureRecord("Regards")}, revisions(*a)));
    // One key read serves both routed records in the same save.
    EXPECT_EQ(keyReads, 1);
    EXPECT_EQ(stored(*a, kUnrouted, "name"), "Other");
    EXPECT_EQ(stored(*a, kName, "name"), "Ann");
    EXPECT_EQ(stored(*a, kSignature, "text"), "Regards");
    // Each routed record added exactly one pending journal version.
    EXPECT_EQ(test::runTask(names(*a).read()).pendingCount(), 1);
    EXPECT_EQ(test::runTask(signatures(*a).read()).pendingCount(), 1);

    // An unchanged value is left out: no record revision, no journal version.
    const std::int64_t revision = a->store->revision(kSignature);
    // Saving the same signature text again changes neither its revision nor its journal.
    test::runTask(coordinator(*a).save({signatureRecord("Regards")}, revisions(*a)));
    EXPECT_EQ(a->store->revision(kSignature), revision);
    EXPECT_EQ(test::runTask(signatures(*a).read()).pendingCount(), 1);

    // Documents without routes read no key.
    keyReads = 0;
    // A save made only of unrouted records never calls the key callback.
    test::runTask(coordinator(*a).save({nameRecord(kUnrouted, "Again")}, revisions(*a)));
    EXPECT_EQ(keyReads, 0);
}

TEST_F(SettingsSyncCoordinatorTest, ARefusedDocumentStoresNothingAtAll)
{
    const std::map<QString, std::int64_t> opened = revisions(*a);
    const std::vector<ClientRecord> documents = {nameRecord(kUnrouted, "Other"), nameRecord(kName, "Ann")};
    // Leaving out kName's expected revision must refuse the save, even though kName is routed.
    std::map<QString, std::int64_t> withoutName = opened;
    withoutName.erase(kName);
    const struct {
        const char *what;
        std::function<void()> save;
        QString failure;
        int keyReads;
    } cases[] = {
        {"owner account missing", [&] { test::runTask(coordinator(*a, {}).save(documents, opened)); },
         QStringLiteral("The mailbox that syncs these settings is missing."), 0},
        {"owner account twice", [&] { test::runTask(coordinator(*a, {account(), account()}).save(documents, opened)); },
         QStringLiteral("The mailbox that syncs these settings is missing."), 0},
        {"no expected revision", [&] { test::runTask(coordinator(*a).save(documents, withoutName)); },
         QStringLiteral("Reopen Settings before saving."), 1},
    };
    for (const auto &c : cases) {
        keyReads = 0;
        EXPECT_EQ(catchFailure(c.save), stateFailure(c.failure)) << c.what;
        EXPECT_EQ(keyReads, c.keyReads) << c.what;
        EXPECT_EQ(revisions(*a), opened) << c.what;
    }

    // With the key gone, the save is refused and nothing is stored.
    a->secure.rawSlots().clear();
    EXPECT_EQ(catchFailure([&] { test::runTask(coordinator(*a).save(documents, opened)); }),
              stateFailure("The shared mailbox settings key is missing."));
    EXPECT_EQ(revisions(*a), opened);
}

// Device b saves and uploads a new name after a's Settings opened; a pulls it, and a save with the
// revisions a opened with is refused without touching b's value.
TEST_F(SettingsSyncCoordinatorTest, ARemoteChangeAfterOpeningRefusesTheSave)
{
    const std::map<QString, std::int64_t> opened = revisions(*a);
    test::runTask(names(*a).synchronize());

    // A second device with its own store, signed in to the same mailbox with the same key.
    Device b(options(server->clientTls()));
    test::runTask(b.vault().write(account().id(), key.encode()));
    test::runTask(names(b).enable());
    test::runTask(coordinator(b).save({nameRecord(kName, "From B")}, revisions(b)));
    test::runTask(names(b).synchronize());

    // Pulling b's version updates a's stored record, so its revision no longer matches the opened
    // one.
    test::runTask(names(*a).synchronize());
    EXPECT_EQ(stored(*a, kName, "name"), "From B");
    EXPECT_EQ(catchFailure([&] { test::runTask(coordinator(*a).save({nameRecord(kName, "Stale")}, opened)); }),
              stateFailure("Sender name changed while editing."));
    EXPECT_EQ(stored(*a, kName, "name"), "From B");
}

TEST_F(SettingsSyncCoordinatorTest, ASaveWhileTheGateIsHeldFailsAtOnce)
{
    bool busy = false;
    // While the gate is held the save throws SyncOperationBusy at once, before any key read.
    test::runTask(a->store->operationGate().run({}, [&](FlowContext) -> QCoro::Task<void> {
        try {
            auto saving = coordinator(*a).save({nameRecord(kName, "Ann")}, revisions(*a));
            co_await std::move(saving);
        } catch (const SyncOperationBusy &) {
            busy = true;
        }
    }));
    EXPECT_TRUE(busy);
    EXPECT_EQ(keyReads, 0);
}

} // namespace
} // namespace veltrano
