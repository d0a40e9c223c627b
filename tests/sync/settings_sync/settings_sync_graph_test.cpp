// Two devices on one account of the Graph fake: the sender name and the
// signature set on one reach the other through the mailbox's hidden
// settings folder.

#include "support/graph_fake.h"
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

} // namespace
} // namespace veltrano
