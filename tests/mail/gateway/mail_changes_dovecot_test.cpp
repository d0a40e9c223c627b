// Changes to mail on a real Dovecot, which offers MOVE and UIDPLUS once
// signed in: the road a user takes through moves, marks, Trash and their own
// folders, checked by what the mailbox holds afterwards and by the commands
// the server logged.

#include "support/dovecot_server.h"
#include "support/required_rig.h"
#include "gateway_test_support.h"

namespace veltrano::gateway {
namespace {

using namespace test_support;
using test::DovecotServer;

// A message as a listing gives it: folder, UIDVALIDITY, UID and marks.
struct Listed {
    // Drives a real Dovecot server through the changes a user makes, and checks both what the
    // mailbox holds afterwards and the server's command log. Listing uses the gateway's own IMAP
    // sessions: listFolder selects a folder and fetches UIDs and flags into a Listed, and
    // listPaths returns the sorted folder paths. The fixture starts a server with command logging
    // for each test. commandsUpTo waits for a step's last command and returns only the commands
    // since the previous call, so steps must read the log in order. storesAndRemovals narrows
    // those commands to the ones that change mail or folders.
    QList<MailItem> items;
    // flags[i] belongs to items[i]; listFolder appends both in the same pass.
    QList<QStringList> flags;
};

QCoro::Task<Listed> listFolder(imap::ImapSession &session, QString folder)
{
    auto selecting = session.select(folder);
    const imap::SelectedMailbox selected = co_await std::move(selecting);
    Listed listed;
    // An empty mailbox returns before FETCH, because the range 1:* names no message when the
    // mailbox holds none.
    if (selected.exists == 0)
        co_return listed;
    imap::FetchRequest request;
    request.uid = true;
    request.flags = true;
    auto fetching = session.fetch(imap::SequenceSet::range(1, imap::SequenceSet::kStar), request, false);
    const QList<imap::FetchRecord> records = co_await std::move(fetching);
    for (const imap::FetchRecord &record : records) {
        MailItem::Fields fields;
        // The request asks for UIDs, so each record is expected to carry one.
        fields.uid = *record.uid;
        // 0 stands for a missing UIDVALIDITY, which the input table expects the gateway to refuse.
        fields.validity = selected.uidValidity.value_or(0);
        fields.folder = folder;
        listed.items.append(MailItem(fields));
        QStringList flags = record.flags.value_or(QStringList());
        flags.removeAll(QStringLiteral("\\Recent")); // only the first session to look sees it
        listed.flags.append(flags);
    }
    co_return listed;
}

QCoro::Task<QStringList> listPaths(imap::ImapSession &session)
{
    auto listing = session.list(QString(), QStringLiteral("*"));
    const QList<imap::ListResponse> entries = co_await std::move(listing);
    QStringList paths;
    for (const imap::ListResponse &entry : entries)
        paths.append(entry.path);
    // Sorted so the result compares equal to withStandard's sorted lists, whatever order the
    // server listed the folders in.
    paths.sort();
    co_return paths;
}

class DovecotMailChangesTest : public GatewayFixture {
protected:
    void SetUp() override
    {
        GatewayFixture::SetUp();
        VELTRANO_REQUIRE_RIG(DovecotServer::isInstalled(), "dovecot is not installed");
        DovecotServer::Options o;
        // commandsUpTo and every command check read this log.
        o.logCommands = true;
        server = std::make_unique<DovecotServer>(o);
        gateway = std::make_unique<MailGateway>(AccountResolver{}, options(server->clientTls()));
    }

    ClientAccount account() const { return passwordAccount(server->host(), server->implicitTlsPort()); }

    Listed listed(const QString &folder)
    {
        // Listings go to the same server, so their SELECT and FETCH also land in the command log,
        // which is why the checks filter the log with storesAndRemovals.
        return test::runTask(gateway->imap(account(), [folder](imap::ImapSession &s) { return listFolder(s, folder); }));
    }
    QStringList paths() { return test::runTask(gateway->imap(account(), [](imap::ImapSession &s) { return listPaths(s); })); }

    // The commands the server finished since the last call, once `last`
    // (the command the step ends with) is among them.
    QStringList commandsUpTo(const QString &last)
    {
        // Waiting for the step's last command keeps the step from reading the log before that
        // command shows up; on a time-out the whole log is printed.
        EXPECT_TRUE(test::waitUntil([&] { return server->commandsSeen().mid(_seen).contains(last); }))
            << server->commandsSeen().join('\n').toStdString();
        const QStringList all = server->commandsSeen();
        const QStringList fresh = all.mid(_seen);
        // Advancing _seen hands the next call only later commands, and it also consumes the
        // commands of any listing run in between.
        _seen = all.size();
        return fresh;
    }

    QStringList storesAndRemovals(const QStringList &commands)
    {
        QStringList out;
        for (const QString &command : commands) {
            // Keeps only the commands that change messages or folders, so SELECT, FETCH, LIST and
            // sign-in traffic between steps leave the expected lists alone.
            if (command.contains(QLatin1String("STORE")) || command.contains(QLatin1String("EXPUNGE"))
                || command.contains(QLatin1String("MOVE")) || command.contains(QLatin1String("COPY"))
                || command.startsWith(QLatin1String("RENAME")) || command.startsWith(QLatin1String("DELETE")))
                out.append(command);
        }
        return out;
    }

    std::unique_ptr<DovecotServer> server;
    std::unique_ptr<MailGateway> gateway;

private:
    qsizetype _seen = 0;
};

TEST_F(DovecotMailChangesTest, MovesMarksPermanentDeletesAndEmptyTrash)
{
    for (const char *subject : {"one", "two", "three"})
        server->saveMessage(QStringLiteral("alice"), QStringLiteral("INBOX"), test::testMessage(subject));
    const QList<MailItem> inbox = listed(QStringLiteral("INBOX")).items;
    ASSERT_EQ(inbox.size(), 3);
    const auto uid = [](const MailItem &m) { return QString::number(m.uid()); };

    test::runTask(gateway->move(account(), inbox[0], QStringLiteral("Archive")));
    // Dovecot offers MOVE, so one UID MOVE is expected, with no COPY, STORE or EXPUNGE beside it.
    EXPECT_EQ(storesAndRemovals(commandsUpTo("UID MOVE " + uid(inbox[0]) + " \"Archive\"")),
              QStringList{"UID MOVE " + uid(inbox[0]) + " \"Archive\""});
    EXPECT_EQ(listed(QStringLiteral("Archive")).items.size(), 1);

    // Both marks: two stores, the read mark first; then both taken back.
    test::runTask(gateway->flag(account(), inbox[1], true, true));
    test::runTask(gateway->flag(account(), inbox[1], false, false));
    const QString one = uid(inbox[1]);
    EXPECT_EQ(storesAndRemovals(commandsUpTo("UID STORE " + one + " -FLAGS (\\Flagged)")),
              (QStringList{"UID STORE " + one + " +FLAGS (\\Seen)", "UID STORE " + one + " +FLAGS (\\Flagged)",
                           "UID STORE " + one + " -FLAGS (\\Seen)", "UID STORE " + one + " -FLAGS (\\Flagged)"}));
    test::runTask(gateway->flagMany(account(), {inbox[2], inbox[1]}, std::nullopt, true));
    // The set puts the lower UID first even though flagMany got inbox[2] first; with listed UIDs 2
    // and 3 it reads 2:3.
    const QString both = one + ':' + uid(inbox[2]);
    EXPECT_EQ(storesAndRemovals(commandsUpTo("UID STORE " + both + " +FLAGS (\\Flagged)")),
              QStringList{"UID STORE " + both + " +FLAGS (\\Flagged)"});
    const Listed marked = listed(QStringLiteral("INBOX"));
    ASSERT_EQ(marked.items.size(), 2);
    // Only \Flagged remains on each message: the read marks were set and taken back, and
    // listFolder drops \Recent.
    for (const QStringList &flags : marked.flags)
        EXPECT_EQ(flags, QStringList{"\\Flagged"});

    test::runTask(gateway->moveMany(account(), marked.items, QStringLiteral("Trash")));
    EXPECT_EQ(storesAndRemovals(commandsUpTo("UID MOVE " + both + " \"Trash\"")),
              QStringList{"UID MOVE " + both + " \"Trash\""});
    EXPECT_TRUE(listed(QStringLiteral("INBOX")).items.isEmpty());
    const QList<MailItem> trash = listed(QStringLiteral("Trash")).items;
    ASSERT_EQ(trash.size(), 2);

    // Permanent deletion only in Trash, and only of the chosen message.
    const QList<MailItem> archived = listed(QStringLiteral("Archive")).items;
    // Archive is not Trash, so the deletion is refused; the log up to the gateway's folder LIST
    // holds no change.
    EXPECT_EQ(outcomeOf(gateway->deletePermanently(account(), archived[0])),
              (Outcome{"MailFailure", "Permanent deletion is available only for messages from one provider Trash folder.",
                       false}));
    EXPECT_EQ(storesAndRemovals(commandsUpTo("LIST \"\" \"*\"")), QStringList());
    test::runTask(gateway->deletePermanently(account(), trash[0]));
    // Only the chosen UID is marked and expunged by UID, so the other Trash message stays.
    EXPECT_EQ(storesAndRemovals(commandsUpTo("UID EXPUNGE " + uid(trash[0]))),
              (QStringList{"UID STORE " + uid(trash[0]) + " +FLAGS (\\Deleted)", "UID EXPUNGE " + uid(trash[0])}));
    EXPECT_EQ(listed(QStringLiteral("Trash")).items.size(), 1);

    EXPECT_EQ(test::runTask(gateway->emptyTrash(account(), QStringLiteral("Trash"))), 1);
    // Emptying marks the whole folder with 1:* and then sends a plain EXPUNGE.
    EXPECT_EQ(storesAndRemovals(commandsUpTo("EXPUNGE")), (QStringList{"STORE 1:* +FLAGS (\\Deleted)", "EXPUNGE"}));
    EXPECT_EQ(test::runTask(gateway->emptyTrash(account(), QStringLiteral("Trash"))), 0);
    // The second call on the now empty Trash returns 0, and the log between calls holds no change,
    // only the SELECT.
    EXPECT_EQ(storesAndRemovals(commandsUpTo("SELECT \"Trash\"")), QStringList()) << "an empty Trash is left alone";
    EXPECT_TRUE(listed(QStringLiteral("Trash")).items.isEmpty());
    EXPECT_EQ(listed(QStringLiteral("Archive")).items.size(), 1);
    test::runTask(gateway->closeBrowsing());
}

TEST_F(DovecotMailChangesTest, FoldersWithNonAsciiNamesAreCreatedRenamedAndDeletedWhenEmpty)
{
    // The special-use folders and the given ones, sorted as paths() gives them.
    const auto withStandard = [](QStringList extra) {
        // The six folders the server starts with, placed beside the ones a step adds.
        extra << "Archive" << "Drafts" << "INBOX" << "Junk" << "Sent" << "Trash";
        extra.sort();
        return extra;
    };
    // The surrounding spaces are trimmed, so the path is "Über Café", while the logged CREATE
    // carries the name in IMAP's encoded form.
    test::runTask(gateway->createFolder(account(), QStringLiteral("  Über Café ")));
    EXPECT_TRUE(paths().contains(QStringLiteral("Über Café")));
    EXPECT_TRUE(server->commandsSeen().contains(QStringLiteral("CREATE \"&ANw-ber Caf&AOk-\"")));

    test::runTask(gateway->renameFolder(account(), QStringLiteral("Über Café"), QStringLiteral("Straße")));
    test::runTask(gateway->createFolder(account(), QStringLiteral("Eltern")));
    test::runTask(gateway->createFolder(account(), QStringLiteral("Eltern/Kind")));
    EXPECT_EQ(paths(), withStandard({"Eltern", "Eltern/Kind", "Straße"}));

    const Outcome exists{"MailFailure", "A folder with that name already exists.", false};
    // Both targets differ from the existing Straße only in letter case, so they count as names
    // that already exist.
    EXPECT_EQ(outcomeOf(gateway->renameFolder(account(), QStringLiteral("Straße"), QStringLiteral("STRAßE"))), exists)
        << "a change of letter case alone";
    EXPECT_EQ(outcomeOf(gateway->renameFolder(account(), QStringLiteral("Eltern"), QStringLiteral("straße"))), exists);
    EXPECT_EQ(outcomeOf(gateway->renameFolder(account(), QStringLiteral("Sent"), QStringLiteral("Gesendet"))),
              (Outcome{"MailFailure", "Only custom folders can be renamed. Refresh the folder list.", false}));

    // A name without the separator is a top-level path.
    test::runTask(gateway->renameFolder(account(), QStringLiteral("Eltern/Kind"), QStringLiteral("Übrig")));
    EXPECT_EQ(paths(), withStandard({"Eltern", "Straße", "Übrig"}));

    server->saveMessage(QStringLiteral("alice"), QStringLiteral("Straße"), test::testMessage("kept"));
    // A folder that holds mail gets its own sentence; Trash, a special-use folder, and Gone, which
    // does not exist, share a different one.
    EXPECT_EQ(outcomeOf(gateway->deleteEmptyFolder(account(), QStringLiteral("Straße"))),
              (Outcome{"MailFailure", "Move or delete every message in this folder before removing it.", false}));
    const Outcome notEmptyCustom{"MailFailure", "Only an empty custom folder without subfolders can be deleted.", false};
    EXPECT_EQ(outcomeOf(gateway->deleteEmptyFolder(account(), QStringLiteral("Trash"))), notEmptyCustom);
    EXPECT_EQ(outcomeOf(gateway->deleteEmptyFolder(account(), QStringLiteral("Gone"))), notEmptyCustom);
    test::runTask(gateway->deleteEmptyFolder(account(), QStringLiteral("Übrig")));
    // Eltern has held no subfolder since Eltern/Kind was renamed to Übrig, so it can be deleted.
    test::runTask(gateway->deleteEmptyFolder(account(), QStringLiteral("Eltern")));
    EXPECT_EQ(paths(), withStandard({"Straße"}));
    // No step of this test read the log before, so this covers the whole test: only the two
    // accepted renames and the two deletes remain, since storesAndRemovals does not match CREATE.
    EXPECT_EQ(storesAndRemovals(commandsUpTo("DELETE \"Eltern\"")),
              (QStringList{"RENAME \"&ANw-ber Caf&AOk-\" \"Stra&AN8-e\"", "RENAME \"Eltern/Kind\" \"&ANw-brig\"",
                           "DELETE \"&ANw-brig\"", "DELETE \"Eltern\""}))
        << "no RENAME for the refused names, no DELETE of the folder that holds mail";
}

} // namespace
} // namespace veltrano::gateway
