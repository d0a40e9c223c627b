// What the mail changes refuse before anything is sent, and the names of
// why a change command failed.

#include "core/net/socket_failure.h"
#include "mail/imap/imap_error.h"
#include "support/graph_fake.h"
#include "support/https_fake.h"
#include "mail_changes_scripted_support.h"

#include <functional>

namespace veltrano::gateway {
namespace {

using namespace test_support;

using Operation = std::function<QCoro::Task<void>(MailGateway &, const ClientAccount &)>;

// Runs each mail change command with inputs it must refuse, and checks that the refusal carries
// the expected sentence while nothing reaches the server; then checks how the failures of a change
// command are named. Small builders wrap each gateway call in an Operation closure, so one table
// of Case rows can list both IMAP and Graph inputs, and outcomeFor turns a row's sentence into the
// expected Outcome. The IMAP table runs against a scripted peer that must see no connection and a
// fixture that must record no events. The Graph table runs against a fake that must receive no
// request. The last test throws each kind of failure and compares the category that
// MailGateway::imapMutationFailureCategory gives it.
QList<MailItem> inboxMessages(int count)
{
    QList<MailItem> messages;
    for (int uid = 1; uid <= count; ++uid)
        messages.append(listedMessage(uid));
    return messages;
}

// Graph messages carry only an id and a folder id; passing QString() as the id builds the "no
// Graph id" rows of the Graph table.
MailItem graphMessage(const QString &id, const QString &folderId = QStringLiteral("inbox-id"))
{
    MailItem::Fields fields;
    fields.graphId = id;
    fields.folder = folderId;
    return MailItem(fields);
}

// Each builder captures its arguments by value, so the closure still holds its messages and names
// when the table runs it, long after the builder has returned.
Operation moving(MailItem message, QString destination)
{
    return [=](MailGateway &g, const ClientAccount &a) { return g.move(a, message, destination); };
}
Operation movingMany(QList<MailItem> messages, QString destination = QStringLiteral("Archive"))
{
    return [=](MailGateway &g, const ClientAccount &a) { return g.moveMany(a, messages, destination); };
}
Operation marking(QList<MailItem> messages, std::optional<bool> read, std::optional<bool> starred)
{
    return [=](MailGateway &g, const ClientAccount &a) { return g.flagMany(a, messages, read, starred); };
}
Operation deleting(QList<MailItem> messages)
{
    return [=](MailGateway &g, const ClientAccount &a) { return g.deletePermanentlyMany(a, messages); };
}
Operation emptying(QString path)
{
    // emptyTrash yields a count (the Dovecot test compares it with 1), not void, so its task
    // cannot be returned as an Operation directly; this coroutine awaits it and drops the count.
    return [=](MailGateway &g, const ClientAccount &a) -> QCoro::Task<void> {
        auto running = g.emptyTrash(a, path);
        co_await std::move(running);
    };
}
Operation creating(QString name)
{
    return [=](MailGateway &g, const ClientAccount &a) { return g.createFolder(a, name); };
}
Operation renaming(QString from, QString to)
{
    return [=](MailGateway &g, const ClientAccount &a) { return g.renameFolder(a, from, to); };
}
Operation removing(QString path)
{
    return [=](MailGateway &g, const ClientAccount &a) { return g.deleteEmptyFolder(a, path); };
}

// One row of an input table: a label for SCOPED_TRACE, the call to run, and the sentence its
// refusal must carry.
struct Case {
    QString name;
    Operation operation;
    QString sentence; // empty: done without a word to the server
};

Outcome outcomeFor(const Case &c)
{
    // An empty sentence expects the default Outcome, which is what a rename to the same trimmed
    // name gets; any other sentence expects a MailFailure with that text.
    return c.sentence.isEmpty() ? Outcome{} : Outcome{"MailFailure", c.sentence, false};
}

class MailChangeInputsTest : public GatewayFixture {};

TEST_F(MailChangeInputsTest, ImapInputIsCheckedBeforeConnecting)
{
    const QString destination = "Refresh and select messages from one folder and a different destination.";
    const QString selection = "The selected messages changed. Refresh and select them again.";
    const QString trashSelection = "The selected messages changed. Refresh Trash and select them again.";
    const QString oneFlag = "Choose 1 to 100 messages and one flag action.";
    const QString trashPath = "Choose the provider Trash folder to empty.";
    const QString folderName = "Enter a valid folder name.";
    const QString customName = "Choose a valid name for a custom folder.";
    const QString emptyCustom = "Choose an empty custom folder.";
    // One character past the lengths the rows expect to be refused: 1,025 for destinations and
    // Trash paths, 256 for folder names.
    const QString long1025(1025, QLatin1Char('a'));
    const QString long256(256, QLatin1Char('a'));
    // Two INBOX messages plus one listed in Archive, so that a single moveMany mixes source
    // folders.
    QList<MailItem> twoFolders = inboxMessages(2);
    twoFolders.append(listedMessage(3, QStringLiteral("Archive")));
    // The third message passes 8 as the argument the row names treat as UIDVALIDITY, so the
    // selection spans two values; passing 0 there gives the "no UIDVALIDITY" rows.
    QList<MailItem> twoValidities = inboxMessages(2);
    twoValidities.append(listedMessage(3, QStringLiteral("INBOX"), 8));
    // UID 0 or 2^32 + 5 on a single move (4294967296 is 2^32, the first value past 32 bits) gets
    // the shared kFolderChanged sentence, but UID 0 in moveMany gets the destination sentence.
    // createFolder counts a 256th character even when it is a trailing space that trimming would
    // drop. Renaming "Old" to " Old " succeeds without a server command.
    const Case cases[] = {
        {"move: blank destination", moving(listedMessage(1), QStringLiteral(" \t")), destination},
        {"move: into its own folder", moving(listedMessage(1), QStringLiteral("INBOX")), destination},
        {"move: 1,025 characters", moving(listedMessage(1), long1025), destination},
        {"move: control character", moving(listedMessage(1), QStringLiteral("Arch\u0001ive")), destination},
        {"move: UID 0 (\"*\" on the wire)", moving(listedMessage(0), QStringLiteral("Archive")), kFolderChanged},
        {"move: UID past 32 bits", moving(listedMessage(4294967296 + 5), QStringLiteral("Archive")), kFolderChanged},
        {"moveMany: none", movingMany({}), "Choose 1 to 100 messages to move."},
        {"moveMany: 101", movingMany(inboxMessages(101)), "Choose 1 to 100 messages to move."},
        {"moveMany: two folders", movingMany(twoFolders), destination},
        {"moveMany: two UIDVALIDITY values", movingMany(twoValidities), destination},
        {"moveMany: into the source", movingMany(inboxMessages(2), QStringLiteral("INBOX")), destination},
        {"moveMany: no UIDVALIDITY", movingMany({listedMessage(1, "INBOX", 0)}), destination},
        {"moveMany: one message twice", movingMany({listedMessage(1), listedMessage(1)}), destination},
        {"moveMany: UID 0", movingMany({listedMessage(0)}), destination},
        {"flag: UID 0", [](MailGateway &g, const ClientAccount &a) { return g.flag(a, listedMessage(0), true); },
         kFolderChanged},
        {"flagMany: both marks", marking(inboxMessages(2), true, true), oneFlag},
        {"flagMany: no mark", marking(inboxMessages(2), std::nullopt, std::nullopt), oneFlag},
        {"flagMany: 101", marking(inboxMessages(101), true, std::nullopt), oneFlag},
        {"flagMany: one message twice", marking({listedMessage(1), listedMessage(1)}, true, std::nullopt), selection},
        {"flagMany: no UIDVALIDITY", marking({listedMessage(1, "INBOX", 0)}, std::nullopt, true), selection},
        {"deletePermanentlyMany: none", deleting({}), "Choose 1 to 100 Trash messages to delete permanently."},
        {"deletePermanentlyMany: 101", deleting(inboxMessages(101)),
         "Choose 1 to 100 Trash messages to delete permanently."},
        {"deletePermanentlyMany: line break in the path", deleting({listedMessage(1, "Tr\nash")}), trashSelection},
        {"deletePermanentlyMany: UIDVALIDITY past 32 bits", deleting({listedMessage(1, "Trash", 4294967296)}),
         trashSelection},
        {"emptyTrash: empty", emptying(QString()), trashPath},
        {"emptyTrash: 1,025 characters", emptying(long1025), trashPath},
        {"emptyTrash: tab", emptying(QStringLiteral("Tr\tash")), trashPath},
        {"createFolder: blank", creating(QStringLiteral("   ")), folderName},
        {"createFolder: 256 characters", creating(long256), folderName},
        {"createFolder: 256 with the spaces given", creating(QString(255, QLatin1Char('a')) + ' '), folderName},
        {"createFolder: double quote", creating(QStringLiteral("a\"b")), folderName},
        {"createFolder: backslash", creating(QStringLiteral("a\\b")), folderName},
        {"createFolder: control character", creating(QStringLiteral("a\u007fb")), folderName},
        {"renameFolder: 256 characters", renaming(QStringLiteral("Old"), long256), customName},
        {"renameFolder: line break", renaming(QStringLiteral("Old"), QStringLiteral("a\nb")), customName},
        {"renameFolder: to inbox", renaming(QStringLiteral("Old"), QStringLiteral(" inbox ")), customName},
        {"renameFolder: the settings folder", renaming(QStringLiteral("Veltrano Test"), QStringLiteral("Mine")),
         customName},
        {"renameFolder: to the history folder", renaming(QStringLiteral("Old"), QStringLiteral("Veltrano Draft History")),
         customName},
        {"renameFolder: old path with a quote", renaming(QStringLiteral("O\"ld"), QStringLiteral("New")), customName},
        {"renameFolder: to its own name", renaming(QStringLiteral("Old"), QStringLiteral(" Old ")), ""},
        {"deleteEmptyFolder: empty", removing(QString()), emptyCustom},
        {"deleteEmptyFolder: 256 characters", removing(long256), emptyCustom},
        {"deleteEmptyFolder: inbox", removing(QStringLiteral("Inbox")), emptyCustom},
        {"deleteEmptyFolder: the settings folder", removing(QStringLiteral("Veltrano Test")), emptyCustom},
        {"deleteEmptyFolder: the history folder", removing(QStringLiteral("Veltrano Draft History")), emptyCustom},
        {"deleteEmptyFolder: carriage return", removing(QStringLiteral("a\rb")), emptyCustom},
    };
    // The peer only gives the account a host and port; no row may open a connection to it, which
    // the check after the loop proves.
    test::ScriptedPeer peer("X", implicitTls());
    MailGateway gateway({}, options());
    const ClientAccount account = passwordAccount(peer.host(), peer.port());
    // All rows share one gateway and one account, so any row that connected or raised an event
    // would show up in the checks after the loop.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(outcomeOf(c.operation(gateway, account)), outcomeFor(c));
    }
    // Zero connections shows that every refusal happened before connecting, and the fixture
    // recorded no events for any row.
    EXPECT_EQ(peer.connectionCount(), 0);
    EXPECT_EQ(events(), QList<Event>());
}

TEST_F(MailChangeInputsTest, GraphInputIsCheckedBeforeAnyRequest)
{
    test::GraphFake graph;
    // Installs the fake's service settings for the length of this test, so the Graph calls would
    // reach the fake and be recorded.
    test::ScopedServiceSettings settings(graph.serviceSettings());
    const Case cases[] = {
        {"move: no Graph id", moving(graphMessage(QString()), QStringLiteral("archive-id")),
         "Choose a different Microsoft mail folder."},
        {"move: no destination", moving(graphMessage("m1"), QString()), "Choose a different Microsoft mail folder."},
        {"moveMany: 101", movingMany(QList<MailItem>(101, graphMessage("m1"))), "Choose 1 to 100 messages to move."},
        {"moveMany: one in the destination", movingMany({graphMessage("m1"), graphMessage("m2", "archive-id")},
                                                        QStringLiteral("archive-id")),
         "Refresh and select Microsoft messages from a different folder."},
        {"flagMany: both marks", marking({graphMessage("m1")}, false, false),
         "Choose 1 to 100 messages and one flag action."},
        {"flagMany: no Graph id", marking({graphMessage("m1"), graphMessage(QString())}, true, std::nullopt),
         "Refresh the selected Microsoft messages."},
        {"deletePermanentlyMany: two folders", deleting({graphMessage("d1", "deleted-id"), graphMessage("m1")}),
         "Permanent deletion is available only for messages in Microsoft Deleted Items."},
        {"emptyTrash: empty", emptying(QString()), "Choose the provider Trash folder to empty."},
        {"createFolder: blank", creating(QStringLiteral(" ")), "Enter a valid folder name."},
        {"createFolder: 256 characters", creating(QString(256, QLatin1Char('a'))), "Enter a valid folder name."},
        {"createFolder: tab inside", creating(QStringLiteral("a\tb")), "Enter a valid folder name."},
        {"renameFolder: line break", renaming(QStringLiteral("projects"), QStringLiteral("a\nb")),
         "Choose a valid name for a custom folder."},
    };
    MailGateway gateway({}, options());
    // An OAuth account with the microsoft_graph provider and the fake's token sends the changes
    // down the Graph path, whose requests the fake records.
    const ClientAccount account = oauthAccount(QStringLiteral("outlook.office365.com"), 993,
                                               QStringLiteral("microsoft_graph"), graph.token());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(outcomeOf(c.operation(gateway, account)), outcomeFor(c));
    }
    // The fake received no request of any kind, so every refusal came from the inputs alone.
    EXPECT_TRUE(graph.requests().isEmpty());
}

TEST(ImapMutationFailureCategory, NamesTheFirstResponseCodeInItsOrder)
{
    using imap::ImapProtocolError;
    using imap::StatusKind;
    // Builds a NO reply to UID MOVE whose text holds the response code under test.
    const auto refusal = [](const char *text) {
        return ImapProtocolError(StatusKind::No, QString::fromLatin1(text), QString(), QStringLiteral("UID MOVE"));
    };
    struct Row {
        const char *name;
        std::function<void()> fail;
        const char *category;
    };
    // The rows set out the matching rules. Case is ignored. Arguments may follow after a space. An
    // opening bracket is needed but a closing one is not. A code may not run on into more letters.
    // When two codes appear, the one earlier in the gateway's own list wins over the one earlier
    // in the text. Time-outs, dropped connections and malformed answers get fixed names.
    const Row rows[] = {
        {"time-out", [] { throw net::timeoutFailure(net::NetStage::Command); }, "timeout"},
        {"dropped connection", [] { throw net::closedFailure(net::NetStage::Command); }, "unexpected"},
        {"malformed answer", [] { throw imap::ImapFormatError(QStringLiteral("bad")); }, "unexpected"},
        {"TRYCREATE", [&] { throw refusal("[TRYCREATE] No such mailbox"); }, "trycreate"},
        {"lower case", [&] { throw refusal("[trycreate] no such mailbox"); }, "trycreate"},
        {"order beats position", [&] { throw refusal("[SERVERBUG] then [OVERQUOTA]"); }, "overquota"},
        {"code with arguments", [&] { throw refusal("[LIMIT 100] too many"); }, "limit"},
        {"code at the very end", [&] { throw refusal("gone [EXPUNGEISSUED"); }, "expungeissued"},
        {"longer word", [&] { throw refusal("[CANNOTDO] no"); }, "imap_unclassified"},
        {"not bracketed", [&] { throw refusal("NOPERM here"); }, "imap_unclassified"},
        {"late in the list", [&] { throw refusal("[AUTHORIZATIONFAILED] no"); }, "authorizationfailed"},
        {"no code", [&] { throw refusal("nope"); }, "imap_unclassified"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        try {
            row.fail();
            // Every row throws, so reaching this line means the row's lambda returned normally.
            ADD_FAILURE() << "no failure";
        } catch (const std::exception &failure) {
            // The category comes from the caught std::exception alone, so the function must tell
            // the failure kinds apart from that object.
            EXPECT_EQ(MailGateway::imapMutationFailureCategory(failure), QString::fromLatin1(row.category));
        }
    }
}

} // namespace
} // namespace veltrano::gateway
