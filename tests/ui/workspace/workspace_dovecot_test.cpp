// The workspace on the real mail gateway against a Dovecot with two users:
// the saved copy first, then the server, and a message read; switching
// accounts, removing one, and the last folder remembered across a restart;
// new mail from another client within one periodic refresh; the folder
// actions on the server.

#include "workspace_fixture.h"

#include "mail/access/gateway_mail_access.h"
#include "mail/access/gateway_message_access.h"
#include "support/blocking_imap_client.h"
#include "support/scripted_confirm_dialogs.h"
#include "support/scripted_file_dialogs.h"
#include "ui/workspace/mail_window_state.h"
#include "support/dovecot_gateway_options.h"
#include "support/dovecot_server.h"
#include "support/qt_printers.h"
#include "support/test_certificates.h"
#include "support/required_rig.h"

using namespace std::chrono_literals;

namespace veltrano::test {
namespace {

// Lists subjects in the order the items come, so the checks also test order, newest first.
QStringList subjects(const QList<MailItem> &items)
{
    QStringList out;
    for (const MailItem &item : items)
        out.append(item.subject());
    return out;
}

QStringList paths(const QList<MailFolder> &folders)
{
    QStringList out;
    for (const MailFolder &folder : folders)
        out.append(folder.path());
    return out;
}

class WorkspaceDovecotTest : public WorkspaceFixture {
protected:
    // The base setup runs first; the rig check skips the test when Dovecot is missing, and the
    // gateway factory is built over this server and the fixture's hand-driven clock.
    void SetUp() override
    {
        WorkspaceFixture::SetUp();
        VELTRANO_REQUIRE_RIG(DovecotServer::isInstalled(), "dovecot is not installed");
        server = std::make_unique<DovecotServer>();
        mailAccessFactory = GatewayMailAccess::factory(dovecotGatewayOptions(*server, clock));
    }

    // The workspace ends before the base teardown, so the gateway's tasks finish while the fixture
    // and server still exist.
    void TearDown() override
    {
        endWorkspace();
        WorkspaceFixture::TearDown();
    }

    // The server's user `user` as an account with the id `user`.
    ClientAccount account(const QString &user, const QString &password) const
    {
        // Starts from a password account so the login fields stay the same, then points it at this
        // server's implicit-TLS port.
        ClientAccount::Fields f = passwordAccount(user, password).fields();
        f.imapHost = server->host();
        f.imapPort = server->implicitTlsPort();
        return ClientAccount(f);
    }

    // The refresh that the explicit refresh actions run.
    void refresh()
    {
        runTask(state->run([this] { return state->mailboxRefresh().refreshData(); }));
        EXPECT_EQ(state->errorBanner(), std::nullopt);
    }

    // Ends the workspace and waits until the tasks holding its gateway
    // (closing the pooled sessions) are done.
    void endWorkspace()
    {
        // Returns early when no workspace is running, so TearDown can call it again after a test
        // has already ended the workspace.
        if (!state)
            return;
        // A weak_ptr, so the wait below does not itself keep the gateway alive.
        const std::weak_ptr<MailAccess> gateway = state->gateway();
        state.reset();
        EXPECT_TRUE(waitUntil([&] { return gateway.expired(); })) << "the gateway outlived its tasks";
    }

    int logins(const QString &user) const
    {
        // Counts the server's login log lines for that user, to tell whether the client has
        // connected.
        return server->log().count(QStringLiteral("Login: user=<%1>").arg(user));
    }

    bool vaultHolds(const QString &text)
    {
        // Looks through the stored secret slots as raw text, so a password can be checked as
        // present or gone.
        for (const QString &slot : secure.rawSlots()) {
            if (slot.contains(text))
                return true;
        }
        return false;
    }

    std::unique_ptr<DovecotServer> server;
};

TEST_F(WorkspaceDovecotTest, SavedCopyThenServerSwitchRemoveAndRestart)
{
    // Builds a subject maker: index i gives the prefix with i + 1, so three messages for Alice are
    // Alice 1 to Alice 3.
    const auto numbered = [](const QString &prefix) {
        return [prefix](int i) { return testMessage(QStringLiteral("%1 %2").arg(prefix).arg(i + 1)); };
    };
    server->seedMaildir("alice", "INBOX", 3, numbered("Alice"));
    server->seedMaildir("alice", "Projects", 2, numbered("Plan"));
    // Bob's messages carry the Maildir S (seen) flag; that is why every one is read below.
    server->seedMaildir("bob", "INBOX", 2, numbered("Bob"), "S");
    const ClientAccount alice = account("alice", "secret");
    const ClientAccount bob = account("bob", "hunter2");
    storeAccounts({alice, bob});
    // The offline cache is seeded with one folder and one header, so the start can show them
    // before any server contact.
    runTask(cache->saveFolders(alice, {folder("INBOX", "inbox")}));
    runTask(cache->saveHeaders(alice, "INBOX", {header("INBOX", 1, "Saved copy")}));

    // Start: the saved copy, before any connection.
    startWorkspace();
    ASSERT_EQ(state->workspaceAccounts().selected(), alice);
    EXPECT_EQ(subjects(state->mailboxView().messages()), QStringList{"Saved copy"});
    EXPECT_EQ(paths(state->mailboxView().folders()), QStringList{"INBOX"});
    EXPECT_TRUE(state->mailboxView().showingSavedCopies());
    EXPECT_EQ(logins("alice"), 0);

    // Then the server's folders and newest messages, written back to the
    // offline copy.
    refresh();
    // The server list replaces the saved copy, newest first.
    EXPECT_EQ(subjects(state->mailboxView().messages()), (QStringList{"Alice 3", "Alice 2", "Alice 1"}));
    EXPECT_FALSE(state->mailboxView().showingSavedCopies());
    const QStringList alicesFolders = paths(state->mailboxView().folders());
    for (const char *expected : {"INBOX", "Projects", "Sent", "Trash", "Drafts"})
        EXPECT_TRUE(alicesFolders.contains(QLatin1String(expected))) << expected << " in " << alicesFolders.join(", ").toStdString();
    EXPECT_EQ(subjects(runTask(cache->messages(alice, "INBOX"))), subjects(state->mailboxView().messages()));
    EXPECT_EQ(paths(runTask(cache->folders(alice))), alicesFolders);
    // The workspace's gateway reads the newest message; a password account
    // is not read ahead.
    const MailItem newest = state->mailboxView().messages().first();
    const MailItem opened = runTask(state->gateway()->read(alice, newest));
    EXPECT_TRUE(opened.bodyLoaded());
    EXPECT_EQ(opened.body().trimmed(), "Hello.");
    // Password accounts get no body read ahead, so prefetch returns nothing.
    EXPECT_EQ(runTask(state->gateway()->prefetchBody(alice, newest)), std::nullopt);
    // The user opens Projects (the sidebar remembers it).
    state->workspaceAccounts().rememberFolder("alice", "Projects");

    // Switch to bob: his own mailbox, nothing of alice's.
    runTask(state->workspaceAccounts().change("bob"));
    ASSERT_EQ(state->workspaceAccounts().selected(), bob);
    EXPECT_EQ(meta("mail-ui:last-account"), "bob");
    refresh();
    EXPECT_EQ(subjects(state->mailboxView().messages()), (QStringList{"Bob 2", "Bob 1"}));
    EXPECT_TRUE(std::all_of(state->mailboxView().messages().begin(), state->mailboxView().messages().end(),
                            [](const MailItem &item) { return item.read(); }));
    // Exactly one login for bob shows that the refresh after the switch connected once for his
    // account.
    EXPECT_EQ(logins("bob"), 1);

    // Remove bob: his secrets leave the vault, alice stays.
    ASSERT_TRUE(vaultHolds("hunter2"));
    runTask(state->workspaceAccounts().removeSelected());
    EXPECT_EQ(state->errorBanner(), std::nullopt);
    EXPECT_FALSE(vaultHolds("hunter2"));
    EXPECT_EQ(storedAccounts(), QList<ClientAccount>{alice});
    EXPECT_EQ(meta("hidden-account:bob"), "true");
    // Removing bob also clears his cached folders.
    EXPECT_TRUE(runTask(cache->folders(bob)).isEmpty());

    // Restart: alice with the folder she had open, listed from the server.
    endWorkspace();
    startWorkspace();
    ASSERT_EQ(state->workspaceAccounts().selected(), alice);
    EXPECT_EQ(state->mailboxView().currentFolder(), "Projects");
    // Before any refresh, the folder list comes from the offline copy written by the earlier
    // refresh.
    EXPECT_EQ(paths(state->mailboxView().folders()), alicesFolders) << "the saved folder list";
    refresh();
    EXPECT_EQ(state->mailboxView().currentFolder(), "Projects");
    EXPECT_EQ(subjects(state->mailboxView().messages()), (QStringList{"Plan 2", "Plan 1"}));
}

// A folder that is gone on the server: the refresh lists the inbox and
// remembers it instead.
TEST_F(WorkspaceDovecotTest, AVanishedFolderFallsBackToTheInbox)
{
    server->seedMaildir("alice", "INBOX", 1, [](int) { return testMessage("Hello"); });
    storeAccounts({account("alice", "secret")});
    store().setSyncMeta("mail-ui:last-folder:alice", "Gone");
    startWorkspace();
    // Before the refresh the remembered folder is used unchecked.
    EXPECT_EQ(state->mailboxView().currentFolder(), "Gone");
    refresh();
    EXPECT_EQ(state->mailboxView().currentFolder(), "INBOX");
    EXPECT_EQ(subjects(state->mailboxView().messages()), QStringList{"Hello"});
    EXPECT_EQ(meta("mail-ui:last-folder:alice"), "INBOX");
}

// Another client appends to the inbox: the next periodic refresh lists it,
// flashes once and sends the new unread count.
TEST_F(WorkspaceDovecotTest, NewMailFromAnotherClientShowsWithinOneRefresh)
{
    server->seedMaildir("alice", "INBOX", 2, [](int i) { return testMessage(QStringLiteral("Old %1").arg(i + 1)); });
    storeAccounts({account("alice", "secret")});
    QList<std::int64_t> counts;
    int flashes = 0;
    // alertNewMail counts as a flash; any other call with an integer argument is recorded as an
    // unread count.
    channels.registerHandler(WindowsUnreadIndicator::channelName,
                             [&](const std::string &method, const ChannelValue &argument) {
                                 if (method == "alertNewMail")
                                     ++flashes;
                                 else if (const auto *count = std::get_if<std::int64_t>(&argument))
                                     counts.append(*count);
                                 return ChannelReply::success();
                             });
    startWorkspace();
    // The first run sees the two seeded messages and does not flash.
    ASSERT_TRUE(runTask(state->periodicMailRefresh().run()));
    EXPECT_EQ(subjects(state->mailboxView().messages()), (QStringList{"Old 2", "Old 1"}));
    EXPECT_EQ(flashes, 0) << "the first look only records what is there";

    const QByteArray message = testMessage(QStringLiteral("Fresh"));
    BlockingImapClient other(*server);
    // The second client appends to the inbox on its own connection, using an IMAP
    // non-synchronising literal {n+}, so the workspace learns of the message only from its next
    // refresh.
    other.roundTrip("APPEND INBOX {" + QByteArray::number(message.size()) + "+}\r\n" + message);

    ASSERT_TRUE(runTask(state->periodicMailRefresh().run()));
    EXPECT_EQ(subjects(state->mailboxView().messages()), (QStringList{"Fresh", "Old 2", "Old 1"}));
    EXPECT_EQ(flashes, 1);
    ASSERT_TRUE(runTask(state->periodicMailRefresh().run()));
    EXPECT_EQ(flashes, 1) << "announced once";
    // One count per periodic run: 2 unread after the first, 3 after each of the two runs that
    // follow the append.
    EXPECT_EQ(counts, QList<std::int64_t>({2, 3, 3}));
    EXPECT_EQ(state->errorBanner(), std::nullopt);
}

TEST_F(WorkspaceDovecotTest, FolderActionsCreateRenameDeleteAndEmptyTrash)
{
    server->seedMaildir("alice", "INBOX", 1, [](int) { return testMessage("Hello"); });
    server->seedMaildir("alice", "Trash", 2, [](int i) { return testMessage(QStringLiteral("Bin %1").arg(i + 1)); });
    storeAccounts({account("alice", "secret")});
    startWorkspace();
    refresh();
    ScriptedConfirmDialogs confirms;
    ScriptedFileDialogs files;
    // Answers the folder-name prompts in order: newFolder takes Projects, then renameFolder takes
    // Clients.
    std::deque<QString> names = {QStringLiteral("Projects"), QStringLiteral("Clients")};
    // The window's message access wraps the workspace's own gateway, so folder actions reach the
    // same Dovecot session pool.
    MailWindowState window(MailWindowState::Inputs{
        .workspace = *state,
        .access = std::make_shared<GatewayMessageAccess>(std::dynamic_pointer_cast<GatewayMailAccess>(state->gateway())),
        .confirms = confirms,
        .files = files,
        .askFolderName = [&names](MailWindowState::FolderNameRequest) -> QCoro::Task<std::optional<QString>> {
            const QString name = names.front();
            names.pop_front();
            co_return name;
        },
    });
    const auto folderNamed = [&](const QString &path) -> std::optional<MailFolder> {
        for (const MailFolder &f : state->mailboxView().folders()) {
            if (f.path() == path)
                return f;
        }
        return std::nullopt;
    };

    runTask(window.folderActions().newFolder());
    EXPECT_EQ(state->errorBanner(), std::nullopt);
    ASSERT_TRUE(folderNamed("Projects"));
    runTask(window.folderActions().renameFolder(*folderNamed("Projects")));
    EXPECT_EQ(state->errorBanner(), std::nullopt);
    EXPECT_FALSE(folderNamed("Projects"));
    ASSERT_TRUE(folderNamed("Clients"));
    // Each confirm answer is set right before the action that asks for one.
    confirms.answer(true);
    runTask(window.folderActions().deleteEmptyFolder(*folderNamed("Clients")));
    EXPECT_EQ(state->errorBanner(), std::nullopt);
    EXPECT_FALSE(folderNamed("Clients"));

    // Trash is chosen and refreshed so that its two seeded messages are loaded before emptying.
    runTask(window.chooseFolder("Trash"));
    refresh();
    ASSERT_EQ(subjects(state->mailboxView().messages()), (QStringList{"Bin 2", "Bin 1"}));
    confirms.answer(true);
    runTask(window.folderActions().emptyTrash());
    EXPECT_EQ(state->errorBanner(), std::nullopt);
    EXPECT_TRUE(state->mailboxView().messages().isEmpty());
    // Reloading from the server shows that the trash was emptied there, not only in the local
    // list.
    refresh();
    EXPECT_TRUE(state->mailboxView().messages().isEmpty()) << "emptied on the server";
}

} // namespace
} // namespace veltrano::test
