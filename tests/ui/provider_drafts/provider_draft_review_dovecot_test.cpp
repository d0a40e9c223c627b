// The conflict review over a real Dovecot account, between whole sync
// passes of two devices.

#include "../../sync/provider_drafts/sync_pass_fixture.h"
#include "ui/provider_drafts/provider_draft_conflicts_state.h"

namespace veltrano {
namespace {

using test::DovecotSyncPass;
using test::passLimit;
using test::runTask;

TEST_F(DovecotSyncPass, DeletedOnThisDeviceChosenRemovesTheDraftEverywhere)
{
    save(a, "d1", "shared");
    pass(a);
    pass(b);
    const QString onB = adoptedId("d1");
    const QString draftId = draftIdOf(a, "d1");
    // B's user deletes the draft while A edits it.
    b.completed.insert(onB);
    save(a, "d1", "edited on A");
    pass(b);
    EXPECT_FALSE(find(b, onB));
    pass(a);
    EXPECT_EQ(pass(b).conflictDraftIds, QStringList{draftId});

    provider_drafts::ProviderDraftConflictsState review(*b.drafts, *b.gateway, account(), {draftId});
    runTask(review.load(), passLimit);
    ASSERT_TRUE(review.loaded());
    EXPECT_EQ(review.choices().front().subtitle, "Deleted on this device");
    EXPECT_FALSE(review.selection()); // a local deletion is never preselected
    EXPECT_FALSE(review.canResolve());
    review.select(QStringLiteral("local"));
    runTask(review.resolve(), passLimit);
    ASSERT_FALSE(review.error());

    settle();
    EXPECT_FALSE(find(a, "d1"));
    EXPECT_FALSE(find(b, onB));
    const ProviderDraftIndex index = readIndex({draftId});
    ASSERT_TRUE(index.headsOf(draftId));
    EXPECT_TRUE(index.headsOf(draftId)->front().deleted());
}

} // namespace
} // namespace veltrano
