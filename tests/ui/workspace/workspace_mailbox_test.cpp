#include "workspace_fixture.h"

#include "data/settings/client_store.h"
#include "domain/mail_failure.h"

using namespace std::chrono_literals;

namespace veltrano::test {
namespace {

class WorkspaceMailboxTest : public WorkspaceFixture {
protected:
    const ClientAccount a1 = passwordAccount("a1");

    void SetUp() override
    {
        WorkspaceFixture::SetUp();
        storeAccounts({a1});
        runTask(cache->saveFolders(a1, {folder("INBOX", "inbox", 1)}));
        runTask(cache->saveHeaders(a1, "INBOX", {header("INBOX", 3, "Saved three")}));
        access->folderLists["a1"] = {folder("INBOX", "inbox", 2), folder("Drafts", "drafts"), folder("Archive")};
        access->pages[{"a1", "INBOX"}] = {header("INBOX", 5), header("INBOX", 4)};
    }

    QStringList subjects() const
    {
        QStringList list;
        for (const MailItem &item : state->mailboxView().messages())
            list.append(item.subject());
        return list;
    }
    QStringList savedSubjects()
    {
        QStringList list;
        for (const MailItem &item : runTask(cache->messages(a1, "INBOX")))
            list.append(item.subject());
        return list;
    }
};

TEST_F(WorkspaceMailboxTest, TheSavedCopyShowsFirstThenTheServerListIsShownAndSaved)
{
    startWorkspace();
    EXPECT_EQ(subjects(), QStringList{"Saved three"});
    EXPECT_TRUE(state->mailboxView().showingSavedCopies());
    EXPECT_EQ(state->mailboxView().folders().size(), 1);

    runTask(state->run([this] { return state->mailboxRefresh().refreshData(); }));
    EXPECT_EQ(state->errorBanner(), std::nullopt);
    EXPECT_EQ(subjects(), (QStringList{"Message 5", "Message 4"}));
    EXPECT_FALSE(state->mailboxView().showingSavedCopies());
    EXPECT_EQ(state->mailboxView().folders().size(), 3);
    EXPECT_EQ(savedSubjects(), (QStringList{"Message 5", "Message 4"}));
    EXPECT_EQ(runTask(cache->folders(a1)).size(), 3);
    EXPECT_EQ(meta("mail-ui:last-folder:a1"), "INBOX");
}

// The refresh waits for the folder list while something newer happens; its
// result must reach neither the screen nor the offline copy.
TEST_F(WorkspaceMailboxTest, ARefreshResultAfterANewerActionOrCacheWriteIsDropped)
{
    const struct {
        const char *name;
        std::function<void()> meanwhile;
    } cases[] = {
        {"user action", [this] { runTask(state->run([]() -> QCoro::Task<void> { co_return; })); }},
        {"cache write", [this] { runTask(cache->saveMessage(a1, header("INBOX", 3, "Saved three"))); }},
    };
    startWorkspace();
    for (const auto &c : cases) {
        access->calls.clear();
        access->hold();
        auto refresh = state->mailboxRefresh().refreshData();
        ASSERT_TRUE(waitUntil([&] { return access->waiting() == 1; })) << c.name;
        c.meanwhile();
        access->release();
        ASSERT_TRUE(waitUntil([&] { return access->waiting() == 0; }));
        EXPECT_FALSE(waitUntil([&] { return access->calls.size() > 1; }, 30ms)) << c.name;
        EXPECT_EQ(subjects(), QStringList{"Saved three"}) << c.name;
        EXPECT_EQ(savedSubjects(), QStringList{"Saved three"}) << c.name;
    }
}

TEST_F(WorkspaceMailboxTest, AGoneFolderFallsBackToTheInboxAndTheDraftsFolderShowsLocalDrafts)
{
    store().setSyncMeta("mail-ui:last-folder:a1", "Gone");
    startWorkspace();
    EXPECT_EQ(state->mailboxView().currentFolder(), "Gone");
    runTask(state->run([this] { return state->mailboxRefresh().refreshData(); }));
    EXPECT_EQ(state->mailboxView().currentFolder(), "INBOX");
    EXPECT_EQ(meta("mail-ui:last-folder:a1"), "INBOX");

    store().setSyncMeta("mail-ui:last-folder:a1", "Drafts");
    state.reset();
    startWorkspace();
    runTask(state->run([this] { return state->mailboxRefresh().refreshData(); }));
    EXPECT_TRUE(state->mailboxView().showsLocalDrafts());
    EXPECT_TRUE(state->mailboxView().messages().isEmpty());
    EXPECT_EQ(meta("mail-ui:last-folder:a1"), "Drafts") << "the drafts view was remembered";

    access->folderLists["a1"] = {MailFolder("Parent", "Parent", QString(), false), folder("Veltrano Test")};
    store().setSyncMeta("mail-ui:last-folder:a1", "Archive");
    state.reset();
    startWorkspace();
    runTask(state->run([this] { return state->mailboxRefresh().refreshData(); }));
    EXPECT_EQ(state->errorBanner(), "No selectable folders were returned.");
}

// Changes to the drafts come in bursts and are read together; a change
// that comes while the last reload is still fresh is read when it ends,
// not lost.
TEST_F(WorkspaceMailboxTest, EveryDraftChangeOfABurstReachesTheDraftsList)
{
    startWorkspace();
    const auto saveDraft = [&](int n) {
        runTask(local->drafts().save(
            Draft(QStringLiteral("a1--d%1").arg(n), a1.draftMailbox(), 0, clock.now(), {.subject = "Plans"})));
    };
    saveDraft(1);
    ASSERT_TRUE(waitUntil([&] { return state->mailboxView().drafts().size() == 1; }));
    saveDraft(2);
    EXPECT_TRUE(waitUntil([&] { return state->mailboxView().drafts().size() == 2; }));
    for (int n = 3; n <= 30; ++n)
        saveDraft(n);
    EXPECT_TRUE(waitUntil([&] { return state->mailboxView().drafts().size() == 30; }));
}

TEST_F(WorkspaceMailboxTest, LoadedBodiesSurviveAFreshListWhileFlagsFollowTheServer)
{
    MailItem::Fields loaded = header("INBOX", 4).fields();
    loaded.body = "Body four";
    loaded.bodyLoaded = true;
    loaded.read = true;
    loaded.attachmentsTruncated = true;
    MailItem::Fields fresh = header("INBOX", 4).fields();
    fresh.starred = true;
    const QList<MailItem> kept =
        MailboxView::keepLoadedBodies({header("INBOX", 5), MailItem(fresh), header("Other", 4)},
                                         {MailItem(loaded), header("INBOX", 5)});
    ASSERT_EQ(kept.size(), 3);
    EXPECT_FALSE(kept[0].bodyLoaded());
    EXPECT_TRUE(kept[1].bodyLoaded());
    EXPECT_EQ(kept[1].body(), "Body four");
    EXPECT_TRUE(kept[1].attachmentsTruncated());
    EXPECT_FALSE(kept[1].read());
    EXPECT_TRUE(kept[1].starred());
    EXPECT_FALSE(kept[2].bodyLoaded()) << "another folder's message is another message";
}

TEST_F(WorkspaceMailboxTest, ReplacingAMessageAdjustsItsFolderUnreadCount)
{
    startWorkspace();
    runTask(state->run([this] { return state->mailboxRefresh().refreshData(); }));
    const MailItem unread = state->mailboxView().messages().first();
    MailItem::Fields f = unread.fields();
    f.read = true;
    const struct {
        MailItem item;
        qint64 unreadAfter;
    } steps[] = {{MailItem(f), 1}, {MailItem(f), 1}, {unread, 2}};
    for (const auto &step : steps) {
        state->inboxObservation().replaceMessage(step.item);
        state->redraw();
        EXPECT_EQ(state->mailboxView().folders().first().unreadCount(), step.unreadAfter);
        EXPECT_EQ(state->mailboxView().messages().first(), step.item);
    }
    state->inboxObservation().adjustFolderUnread("INBOX", -5);
    EXPECT_EQ(state->mailboxView().folders().first().unreadCount(), 0);
    state->inboxObservation().adjustFolderUnread("Archive", 1);
    EXPECT_EQ(state->mailboxView().folders()[2].unreadCount(), std::nullopt) << "an unknown count became known";
}

TEST_F(WorkspaceMailboxTest, ResumingShowsTheSavedCopyUnlessSomethingNewerWasShown)
{
    startWorkspace();
    runTask(state->run([this] { return state->mailboxRefresh().refreshData(); }));
    runTask(cache->saveHeaders(a1, "INBOX", {header("INBOX", 9, "Saved nine")}));
    state->lifecycleChanged(AppLifecycleState::resumed);
    ASSERT_TRUE(waitUntil([&] { return subjects() == QStringList{"Saved nine"}; }));
    EXPECT_TRUE(state->mailboxView().showingSavedCopies());
}

} // namespace
} // namespace veltrano::test
