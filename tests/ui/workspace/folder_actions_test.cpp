/*
 * Tests the mail window's folder actions: creating, renaming and deleting folders, and emptying
 * the Trash. Each test opens the window over account a1 and queues answers in folderNames or
 * confirms. It runs an action to completion with runTask, then checks three things: the calls the
 * scripted message access recorded, the error banner, and the folder list the mailbox view shows.
 * A reload of the folder list shows up as a "folders a1" call on the mail access. Without a stored
 * account, the folders live only in the view and no call reaches the message access.
 */
#include "mail_window_fixture.h"

#include "domain/mail_failure.h"
#include "support/qt_printers.h"

using namespace std::chrono_literals;

namespace veltrano::test {
namespace {

// Banner for a typed name that matches an existing folder. The cases below show the match ignores
// case, since both "projects" and "ARCHIVE" hit it.
const QString kDuplicate = QStringLiteral("A folder with that name already exists.");

class FolderActionsTest : public MailWindowFixture {
protected:
    // Keeps the order in which the mailbox view lists folders, so comparing against this list
    // checks order as well as membership.
    QStringList folderPaths() const
    {
        QStringList paths;
        for (const MailFolder &f : state->mailboxView().folders())
            paths.append(f.path());
        return paths;
    }
};

TEST_F(FolderActionsTest, CreatingChecksTheNameLocallyFirst)
{
    open({header("INBOX", 5)});
    // A nullopt typed name means the dialog was cancelled. The cases cover four inputs: "projects"
    // clashes with "Projects" despite the case, a spaces-only name is dropped with no banner,
    // cancelling does nothing, and "  Receipts " is trimmed before createFolder.
    const struct {
        std::optional<QString> typed;
        QString banner; // empty: none
        QStringList calls;
    } cases[] = {
        {QStringLiteral("projects"), kDuplicate, {}},
        {QStringLiteral("   "), {}, {}},
        {std::nullopt, {}, {}},
        {QStringLiteral("  Receipts "), {}, {"createFolder Receipts"}},
    };
    for (const auto &c : cases) {
        // Clears the logs and the banner so each case sees only its own effects; otherwise the
        // duplicate banner would carry into the later cases.
        messages->calls.clear();
        access->calls.clear();
        state->dismissError();
        folderNames = {c.typed};
        runTask(window->folderActions().newFolder());
        EXPECT_EQ(messages->calls, c.calls) << c.typed.value_or("(cancelled)").toStdString();
        EXPECT_EQ(state->errorBanner().value_or(QString()), c.banner);
        // Only a case that created a folder makes the window reload the folder list from the mail
        // access.
        EXPECT_EQ(access->calls.contains("folders a1"), !c.calls.isEmpty()) << "a created folder refreshes the list";
    }
    // The first request comes from the first case; the create dialog sets no length limit, unlike
    // rename's 255.
    EXPECT_EQ(nameRequests.first().title, "Create folder");
    EXPECT_EQ(nameRequests.first().confirmLabel, "Create");
    EXPECT_EQ(nameRequests.first().maxLength, std::nullopt);
}

TEST_F(FolderActionsTest, RenamingMovesTheViewForImapAndClearsTheList)
{
    // Gives Projects one message (uid 40), so choosing it later shows a non-empty list.
    access->pages[{"a1", "Projects"}] = {header("Projects", 40)};
    open({header("INBOX", 5)});
    // Index 3 is Projects in the fixture's list (INBOX, Sent, Archive, Projects, Trash); the
    // assert guards that order.
    const MailFolder projects = state->mailboxView().folders()[3];
    ASSERT_EQ(projects.path(), "Projects");

    // One answer per rename call: the unchanged name, which does nothing, then ARCHIVE, which
    // clashes with Archive.
    folderNames = {QStringLiteral("Projects"), QStringLiteral("ARCHIVE")};
    runTask(window->folderActions().renameFolder(projects));
    EXPECT_FALSE(state->errorBanner()) << "the same name does nothing";
    runTask(window->folderActions().renameFolder(projects));
    EXPECT_EQ(state->errorBanner(), kDuplicate);
    EXPECT_TRUE(messages->calls.isEmpty());
    // The dialog starts filled with the current name and caps input at 255 characters.
    EXPECT_EQ(nameRequests.first().text, "Projects");
    EXPECT_EQ(nameRequests.first().maxLength, 255);

    // Shows Projects before the rename, so the rename has to carry the view to the new path.
    runTask(window->chooseFolder("Projects"));
    runTask(state->run([this] { return state->mailboxRefresh().refreshData(); }));
    ASSERT_EQ(state->mailboxView().messages().size(), 1);
    // The scripted server list now has Clients at Projects' index, so the reload after the rename
    // finds it and loads its page (uid 41).
    access->folderLists["a1"][3] = folder("Clients");
    access->pages[{"a1", "Clients"}] = {header("Clients", 41)};
    folderNames = {QStringLiteral("Clients")};
    runTask(window->folderActions().renameFolder(projects));
    EXPECT_EQ(messages->calls, QStringList{"renameFolder Projects Clients"});
    EXPECT_EQ(state->mailboxView().currentFolder(), "Clients");
    ASSERT_EQ(state->mailboxView().messages().size(), 1);
    EXPECT_EQ(state->mailboxView().messages().first().folder(), "Clients");
}

TEST_F(FolderActionsTest, DeletingTheCurrentFolderReturnsToTheInbox)
{
    access->pages[{"a1", "Projects"}] = {header("Projects", 40)};
    open({header("INBOX", 5)});
    runTask(window->chooseFolder("Projects"));
    const MailFolder projects = state->mailboxView().folders()[3];
    // A declined confirmation sends nothing to the server; the prompt names the folder and warns
    // about mail rules.
    confirms.answer(false);
    runTask(window->folderActions().deleteEmptyFolder(projects));
    EXPECT_TRUE(messages->calls.isEmpty());
    EXPECT_EQ(confirms.asked().first().content,
              "Remove \u201C\u2068Projects\u2069\u201D from this mailbox? Veltrano will check for messages and subfolders first. "
              "Do not continue if a mail rule may deliver to this folder now.");

    // Removes Projects from the scripted server list, so the reload after deleting no longer lists
    // it.
    access->folderLists["a1"].removeAt(3);
    confirms.answer(true);
    runTask(window->folderActions().deleteEmptyFolder(projects));
    EXPECT_EQ(messages->calls, QStringList{"deleteFolder Projects"});
    // Deleting the shown folder moves both the view and a1's remembered folder back to INBOX,
    // whose single message is then loaded.
    EXPECT_EQ(state->mailboxView().currentFolder(), "INBOX");
    EXPECT_EQ(state->workspaceAccounts().rememberedFolder("a1"), "INBOX");
    EXPECT_FALSE(folderPaths().contains("Projects"));
    ASSERT_EQ(state->mailboxView().messages().size(), 1);
    EXPECT_EQ(state->mailboxView().messages().first().folder(), "INBOX");
}

TEST_F(FolderActionsTest, WithoutAnAccountFoldersLiveInMemory)
{
    // With no accounts stored, created folders exist only in the mailbox view.
    storeAccounts({});
    open({});
    folderNames = {QStringLiteral("Local"), QStringLiteral("Local/Sub")};
    runTask(window->folderActions().newFolder());
    runTask(window->folderActions().newFolder());
    EXPECT_EQ(folderPaths(), QStringList({"Local", "Local/Sub"}));
    EXPECT_EQ(state->mailboxView().folders().first().role(), QString());

    // Local cannot go while Local/Sub is under it; once the subfolder is removed, the list keeps
    // only Local.
    confirms.answer(true);
    runTask(window->folderActions().deleteEmptyFolder(state->mailboxView().folders().first()));
    EXPECT_EQ(state->errorBanner(), "Move or delete every message and subfolder before removing this folder.");
    confirms.answer(true);
    runTask(window->folderActions().deleteEmptyFolder(state->mailboxView().folders()[1]));
    EXPECT_EQ(folderPaths(), QStringList({"Local"}));
    EXPECT_TRUE(messages->calls.isEmpty());
}

TEST_F(FolderActionsTest, EmptyingTrashIsCancelledByAnythingStartedWhileItsDialogIsOpen)
{
    // Replaces the fixture's Trash entry (index 4) with one having an unread count of 2 and two
    // messages on the server.
    access->folderLists["a1"][4] = folder("Trash", "trash", 2);
    access->pages[{"a1", "Trash"}] = {header("Trash", 9), header("Trash", 8)};
    open({header("INBOX", 5)});
    // While INBOX is shown, emptying the Trash does not even ask for confirmation.
    runTask(window->folderActions().emptyTrash());
    EXPECT_TRUE(confirms.asked().isEmpty()) << "only while the Trash is shown";
    runTask(window->chooseFolder("Trash"));
    runTask(state->run([this] { return state->mailboxRefresh().refreshData(); }));
    ASSERT_EQ(state->mailboxView().messages().size(), 2);

    // Leaves the emptying suspended at its confirmation; a workspace run then starts and finishes
    // before the answer arrives.
    auto emptying = window->folderActions().emptyTrash();
    ASSERT_TRUE(confirms.waiting());
    auto busy = holdBusy();
    busy->setValue(true);
    ASSERT_TRUE(waitUntil([&] { return !state->busy(); }));
    confirms.answer(true);
    runTask(std::move(emptying));
    EXPECT_TRUE(messages->calls.isEmpty());
    EXPECT_EQ(confirms.asked().first().title, "Empty Trash?");

    // Without any run in between, confirming empties the Trash on the server, in the view, in its
    // unread count and in the cache.
    confirms.answer(true);
    runTask(window->folderActions().emptyTrash());
    EXPECT_EQ(messages->calls, QStringList{"emptyTrash Trash"});
    EXPECT_TRUE(state->mailboxView().messages().isEmpty());
    EXPECT_EQ(unreadIn("Trash"), 0);
    EXPECT_TRUE(runTask(cache->messages(a1, "Trash")).isEmpty());
}

} // namespace
} // namespace veltrano::test
