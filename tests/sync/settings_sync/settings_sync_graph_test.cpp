// Two devices on one account of the Graph fake: the sender name and the
// signature set on one reach the other through the mailbox's hidden
// settings folder.

#include "support/graph_fake.h"
#include "sync/settings_sync/imap_foreground_sync.h"
#include "support/https_fake.h"

#include "settings_two_devices.h"

namespace veltrano {
namespace {

class SettingsSyncGraphTest : public test::SettingsTwoDevices {
protected:
    void SetUp() override
    {
        SettingsTwoDevices::SetUp();
        openDevices(options());
    }
    ClientAccount account() const override
    {
        return gateway::test_support::oauthAccount(QStringLiteral("outlook.office365.com"), 993,
                                                   QStringLiteral("microsoft_graph"), graph.token());
    }

    test::GraphFake graph;
    test::ScopedServiceSettings settings{graph.serviceSettings()};
};

TEST_F(SettingsSyncGraphTest, ASenderNameAndASignatureSetOnOneDeviceReachTheOther)
{
    nameAndSignatureTravel();
}

// The periodic foreground synchronisation carries a value saved on A to B.
TEST_F(SettingsSyncGraphTest, TheForegroundSyncCarriesAValueFromOneDeviceToTheOther)
{
    ImapForegroundSync onA(*a->store, *a->gateway, a->vault());
    ImapForegroundSync onB(*b->store, *b->gateway, b->vault());
    // A switches on first; B then adopts what the mailbox holds.
    for (test::Device *device : {a.get(), b.get()}) {
        test::runTask(device->vault().write(account().id(), key.encode()));
        test::runTask(names(*device).enable());
        test::runTask(signatures(*device).enable());
        EXPECT_TRUE(test::runTask((device == a.get() ? onA : onB).synchronize({account()}), std::chrono::seconds(60)));
    }
    saveName(*a, QStringLiteral("Ann from A"));
    saveSignature(*a, QStringLiteral("Best,\nAnn"));
    EXPECT_TRUE(test::runTask(onA.synchronize({account()}), std::chrono::seconds(60)));
    EXPECT_EQ(onA.queuedCount(), 0);
    EXPECT_TRUE(test::runTask(onB.synchronize({account()}), std::chrono::seconds(60)));
    EXPECT_EQ(nameOn(*b), "Ann from A");
    EXPECT_EQ(signatureOn(*b), "Best,\nAnn");
    EXPECT_EQ(onB.conflictCount(), 0);
}

} // namespace
} // namespace veltrano
