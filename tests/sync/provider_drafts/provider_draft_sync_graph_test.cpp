// Whole sync passes of two devices on one account of the Graph fake: the
// drafts travel as snapshot messages, superseded ones move to deleted items.

#include "sync_pass_fixture.h"
#include "sync/provider_drafts/provider_draft_queue.h"
#include "support/graph_fake.h"
#include "support/https_fake.h"

namespace veltrano {
namespace {

using gateway::test_support::oauthAccount;
using test::runTask;

class GraphSyncPass : public test::TwoDevicePasses {
protected:
    void SetUp() override
    {
        graph.mailbox().addFolder({"drafts-id", "Drafts"}, "drafts");
        graph.mailbox().addFolder({"deleted-id", "Deleted Items"}, "deleteditems");
        openDevices(gatewayOptions());
    }
    ClientAccount account() const override
    {
        return oauthAccount(QStringLiteral("outlook.office365.com"), 993, QStringLiteral("microsoft_graph"),
                            graph.token());
    }

    test::GraphFake graph;
    test::ScopedServiceSettings settings{graph.serviceSettings()};
};

TEST_F(GraphSyncPass, TwoDevicesAdoptConflictResolveAndConverge)
{
    const QString draftId = adoptConflictResolveAndConverge();
    const ProviderDraftIndex index = readIndex();
    ASSERT_EQ(index.headsOf(draftId)->size(), 1);
    // The two versions each review replaced stay in Drafts beside the
    // reviews' records (the first review's is superseded by now); only the
    // first version moved.
    EXPECT_EQ(graph.mailbox().messagesIn("drafts-id").size(), 6);
    EXPECT_EQ(graph.mailbox().messagesIn("deleted-id").size(), 1);
    // Once the reviews are old enough, one snapshot remains.
    wallClock.shiftBy(std::chrono::days(32));
    settle();
    EXPECT_EQ(graph.mailbox().messagesIn("drafts-id").size(), 1);
    EXPECT_EQ(graph.mailbox().messagesIn("deleted-id").size(), 6);
}

TEST_F(GraphSyncPass, ADeletionTravelsAndADraftTooLargeForTheProviderStaysLocal)
{
    save(a, "d1", "short");
    save(a, "d2", QString(1'000'000, u'x'));
    // The pass names the draft it leaves, with its cause and way out.
    const QList<ProviderDraftStop> stops = pass(a).stops;
    ASSERT_EQ(stops.size(), 1);
    EXPECT_EQ(stops.front().kind, ProviderDraftStop::Kind::tooLarge);
    EXPECT_EQ(stops.front().draftId, "d2");
    EXPECT_EQ(stops.front().sentence, ProviderDraftTooLarge().message());
    EXPECT_FALSE(stops.front().wayOut.isEmpty());
    pass(b);
    EXPECT_TRUE(find(b, adoptedId("d1")));
    // The large draft is kept on A and skipped by every pass.
    EXPECT_FALSE(find(b, adoptedId("d2")));
    EXPECT_TRUE(find(a, "d2"));

    a.completed.insert("d1");
    pass(a);
    pass(b);
    EXPECT_FALSE(find(b, adoptedId("d1")));
}

} // namespace
} // namespace veltrano
