// Marks, permanent deletes, empty Trash and folder management against
// scripted servers: answers a real server gives only in odd states (another
// UIDVALIDITY, a STATUS without a count, a parent without \HasChildren,
// refused removals). Each script ends where the client must stop; anything
// more it sent would be a mismatch.

#include "mail/gateway/folder_selection.h"
#include "mail/gateway/listed_messages.h"
#include "mail_changes_scripted_support.h"

#include <functional>

namespace veltrano::gateway {
namespace {

using namespace test_support;
using test::ScriptedPeer;

using Operation = std::function<QCoro::Task<void>(MailGateway &, const ClientAccount &)>;

// Drives the gateway's IMAP changes against scripted peers: each case builds a script from the
// support pieces (sign-in, LIST lines, a SELECT with a chosen UIDVALIDITY), and play runs one
// operation on a new gateway and peer, checks that the peer heard exactly the script, and returns
// the outcome. Tags count up from A0001 for the login, so each scripted tag has to follow the
// order in which the client sends its commands. kListTrash is the LIST answer with INBOX and a
// Trash folder that carries the \Trash role, under tag A0002, the first command after sign-in.
const QString kListTrash = QStringLiteral("C: A0002 LIST \"\" \"*\"\n"
                                          "S: * LIST (\\HasNoChildren) \"/\" INBOX\n"
                                          "S: * LIST (\\HasNoChildren \\Trash) \"/\" \"Trash\"\n"
                                          "S: A0002 OK listed\n");

class ScriptedMailChangesTest : public GatewayFixture {
protected:
    // Plays `script` against the operation on a password account and gives
    // what the call ended with.
    Outcome play(const QString &script, const Operation &operation)
    {
        // A new peer per call, so each case starts with its own connection and login.
        ScriptedPeer peer(script, test::ScriptedPeerOptions::implicitTls());
        // A new gateway per call as well, so no selection remembered by an earlier case can be
        // reused.
        MailGateway gateway({}, options());
        const Outcome outcome = outcomeOf(operation(gateway, passwordAccount(peer.host(), peer.port())));
        expectPlayed(peer);
        // Closes the pooled browsing session the operation may have left open.
        test::runTask(gateway.closeBrowsing());
        return outcome;
    }
};

TEST_F(ScriptedMailChangesTest, AChangedUidValidityStoresMovesAndRemovesNothing)
{
    // The server answers SELECT with UIDVALIDITY 8, while listedMessage defaults to 7.
    const QString inboxOf8 = signedIn("MOVE UIDPLUS") + selected(2, "INBOX", 8);
    struct Case {
        const char *name;
        QString script;
        Operation operation;
    };
    // Every case expects folderChanged, and each script ends after the SELECT or after the login,
    // so any STORE, MOVE or EXPUNGE the client sent would show as a mismatch.
    const Case cases[] = {
        {"moveMany", inboxOf8,
         [](MailGateway &g, const ClientAccount &a) {
             return g.moveMany(a, {listedMessage(3), listedMessage(4)}, QStringLiteral("Archive"));
         }},
        {"flag", inboxOf8, [](MailGateway &g, const ClientAccount &a) { return g.flag(a, listedMessage(3), true); }},
        {"flagMany", inboxOf8,
         [](MailGateway &g, const ClientAccount &a) {
             return g.flagMany(a, {listedMessage(3), listedMessage(4)}, std::nullopt, true);
         }},
        {"deletePermanently", signedIn("MOVE UIDPLUS") + kListTrash + selected(3, "\"Trash\"", 8),
         [](MailGateway &g, const ClientAccount &a) {
             // A permanent delete first lists folders to find the Trash role, which is why its
             // SELECT has tag A0003.
             return g.deletePermanently(a, listedMessage(3, QStringLiteral("Trash")));
         }},
        // A server that gave no UIDVALIDITY when the message was listed:
        // refused before the SELECT.
        {"flag, listed without one", signedIn("MOVE UIDPLUS"),
         [](MailGateway &g, const ClientAccount &a) { return g.flag(a, listedMessage(3, "INBOX", 0), false); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(play(c.script, c.operation), folderChanged());
    }
}

TEST_F(ScriptedMailChangesTest, ARememberedSelectionIsReusedOnlyForItsFolderAndUidValidity)
{
    // Only three SELECTs are scripted for four steps, because the second step reuses the first.
    ScriptedPeer peer(signedIn("MOVE") + selected(2, "INBOX") + selected(3, "INBOX") + selected(4, "\"Archive\""),
                      test::ScriptedPeerOptions::implicitTls());
    MailGateway gateway({}, options());
    ImapSessionPool &pool = gateway.browsePool();
    QList<bool> failed;
    auto body = [&](imap::ImapSession &session) -> QCoro::Task<void> {
        // (folder, UIDVALIDITY, reuse): SELECT, nothing, SELECT (answered
        // 7, so 9 fails), SELECT of another folder.
        const std::tuple<QString, qint64, bool> steps[] = {
            {"INBOX", 7, true}, {"INBOX", 7, true}, {"INBOX", 9, true}, {"Archive", 7, true}};
        for (const auto &[folder, validity, reuse] : steps) {
            bool refused = false;
            try {
                // With reuse true and the pool given, a step for the folder and UIDVALIDITY the
                // pool remembers sends no SELECT.
                auto selecting = selectListedFolder(session, folder, validity, &pool, reuse);
                co_await std::move(selecting);
            } catch (const MailFailure &) {
                refused = true;
            }
            // Records for each step whether a MailFailure was thrown; a refusal does not end the
            // loop.
            failed << refused;
        }
    };
    test::runTask(gateway.imapBrowse(passwordAccount(peer.host(), peer.port()), body));
    expectPlayed(peer);
    // Only the third step fails: it asks for 9, but the fresh SELECT answered 7.
    EXPECT_EQ(failed, (QList<bool>{false, false, true, false}));
    // The pool remembers the last folder selected, the Archive of the fourth step.
    EXPECT_EQ(pool.selectedFolder(), QStringLiteral("Archive"));
    test::runTask(gateway.closeBrowsing());
}

TEST_F(ScriptedMailChangesTest, TrashIsEmptiedOrCleanedOnlyWhenTheServerMakesItSafe)
{
    // Deletes UIDs 5 and 3, which the UID EXPUNGE case expects to be sent as 3,5.
    const auto deleteFromTrash = [](MailGateway &g, const ClientAccount &a) {
        return g.deletePermanentlyMany(a, {listedMessage(5, QStringLiteral("Trash")),
                                           listedMessage(3, QStringLiteral("Trash"))});
    };
    // Wraps emptyTrash so its count is dropped and it fits Operation's void task.
    const auto empty = [](MailGateway &g, const ClientAccount &a) -> QCoro::Task<void> {
        auto emptying = g.emptyTrash(a, QStringLiteral("Trash"));
        co_await std::move(emptying);
    };
    // %1 fills the attributes of Trash's LIST line, so each case chooses whether Trash has the
    // \Trash role and whether it can be selected.
    const QString trashListedAs = QStringLiteral("C: A0002 LIST \"\" \"*\"\n"
                                                 "S: * LIST (%1) \"/\" \"Trash\"\n"
                                                 "S: A0002 OK listed\n");
    struct Case {
        const char *name;
        QString script;
        Operation operation;
        QString sentence;
    };
    const Case cases[] = {
        {"a folder named Trash without \\Trash", signedIn("UIDPLUS") + trashListedAs.arg("\\HasNoChildren"),
         deleteFromTrash, "Permanent deletion is available only for messages from one provider Trash folder."},
        // Without UIDPLUS an EXPUNGE would take every \Deleted message.
        {"no UIDPLUS", signedIn("MOVE") + kListTrash, deleteFromTrash,
         "This provider cannot safely remove only this message. Use its webmail to empty Trash."},
        {"UID EXPUNGE refused", signedIn("UIDPLUS") + kListTrash + selected(3, "\"Trash\"")
             + "C: A0004 UID STORE 3,5 +FLAGS (\\Deleted)\nS: A0004 OK stored\n"
               "C: A0005 UID EXPUNGE 3,5\nS: A0005 NO [CANNOT] not now",
         deleteFromTrash, "Permanent deletion could not be confirmed. Refresh Trash before trying again."},
        {"Trash not selectable", signedIn("UIDPLUS") + trashListedAs.arg("\\Noselect \\Trash"), empty,
         "Empty Trash is available only for the provider Trash folder."},
        {"STORE 1:* refused", signedIn("MOVE") + kListTrash + selected(3, "\"Trash\"")
             + "C: A0004 STORE 1:* +FLAGS (\\Deleted)\nS: A0004 NO [OVERQUOTA] full",
         empty, "Empty Trash could not be confirmed. Refresh Trash before trying again."},
    };
    // Each script stops at the answer that ends the operation, so a retry or any other command
    // would be a mismatch.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(play(c.script, c.operation), (Outcome{"MailFailure", c.sentence, false}));
    }
}

TEST_F(ScriptedMailChangesTest, AFolderIsDeletedOnlyWhenKnownToBeEmptyWithoutSubfolders)
{
    // Builds a LIST exchange under tag A0002 around the given untagged lines.
    const auto listed = [](const char *entries) {
        return QStringLiteral("C: A0002 LIST \"\" \"*\"\n") + QString::fromLatin1(entries) + "S: A0002 OK listed\n";
    };
    // Old is listed with \HasNoChildren and no role, the only listing shape here that gets past
    // LIST.
    const QString old = listed("S: * LIST (\\HasNoChildren) \"/\" INBOX\nS: * LIST (\\HasNoChildren) \"/\" \"Old\"\n");
    // STATUS asks only for MESSAGES, and an answer of 0 is not enough on its own to allow DELETE.
    const QString status = QStringLiteral("C: A0003 STATUS \"Old\" (MESSAGES)\n");
    const QString statusEmpty = status + "S: * STATUS \"Old\" (MESSAGES 0)\nS: A0003 OK\n";
    // EXAMINE is the read-only form of SELECT, so the emptiness check opens Old without write
    // access.
    const QString examine = QStringLiteral("C: A0004 EXAMINE \"Old\"\n");
    const QString examinedEmpty = examine + "S: * 0 EXISTS\nS: A0004 OK [READ-ONLY] examined\n";
    const Outcome notEmpty{"MailFailure", "Move or delete every message in this folder before removing it.", false};
    const Outcome withSubfolders{"MailFailure", "Only an empty custom folder without subfolders can be deleted.", false};
    struct Case {
        const char *name;
        QString script;
        Outcome outcome;
    };
    // A child listed without \HasChildren, a parent marked \HasChildren, and a folder with a role
    // all stop right after LIST with the same refusal, before any STATUS is sent.
    const Case cases[] = {
        {"empty", old + statusEmpty + examinedEmpty + "C: A0005 DELETE \"Old\"\nS: A0005 OK", Outcome{}},
        // STATUS may answer from a cache, or mail may arrive after it: the
        // folder opened read-only right before DELETE decides.
        {"STATUS says empty, EXAMINE finds one",
         old + statusEmpty + examine + "S: * 1 EXISTS\nS: A0004 OK [READ-ONLY] examined", notEmpty},
        {"one message", old + status + "S: * STATUS \"Old\" (MESSAGES 1)\nS: A0003 OK", notEmpty},
        // No count is no proof of an empty folder.
        {"STATUS without MESSAGES", old + status + "S: * STATUS \"Old\" (UNSEEN 0)\nS: A0003 OK", notEmpty},
        {"no STATUS answer", old + status + "S: A0003 OK", notEmpty},
        {"a child the server did not announce",
         listed("S: * LIST () \"/\" \"Old\"\nS: * LIST () \"/\" \"Old/Child\"\n"), withSubfolders},
        {"\\HasChildren", listed("S: * LIST (\\HasChildren) \"/\" \"Old\"\n"), withSubfolders},
        {"protected by a role", listed("S: * LIST (\\Junk) \"/\" \"Old\"\n"), withSubfolders},
        {"DELETE refused", old + statusEmpty + examinedEmpty + "C: A0005 DELETE \"Old\"\nS: A0005 NO [INUSE] busy",
         {"MailFailure", "The folder could not be deleted. Refresh and check that it is empty.", false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(play(signedIn("MOVE") + c.script,
                       [](MailGateway &g, const ClientAccount &a) { return g.deleteEmptyFolder(a, QStringLiteral("Old")); }),
                  c.outcome);
    }
}

TEST_F(ScriptedMailChangesTest, OnlyCustomFoldersAreRenamed)
{
    // Returns an Operation that renames the folder named by `from` to Other.
    const auto renaming = [](const char *from) {
        return [from](MailGateway &g, const ClientAccount &a) {
            return g.renameFolder(a, QString::fromUtf8(from), QStringLiteral("Other"));
        };
    };
    // Work/inbox is a subfolder named inbox below Work, Sent Items carries \Sent, and Work/Child
    // is a plain custom folder.
    const QString listing = QStringLiteral("C: A0002 LIST \"\" \"*\"\n"
                                           "S: * LIST (\\HasChildren) \"/\" \"Work\"\n"
                                           "S: * LIST () \"/\" \"Work/inbox\"\n"
                                           "S: * LIST (\\Sent) \"/\" \"Sent Items\"\n"
                                           "S: * LIST () \"/\" \"Work/Child\"\n"
                                           "S: A0002 OK listed\n");
    const Outcome notCustom{"MailFailure", "Only custom folders can be renamed. Refresh the folder list.", false};
    struct Case {
        const char *from;
        QString rest;
        Outcome outcome;
    };
    // Only Work/Child is renamed; a lowercase inbox below Work is refused like a folder with a
    // role, and so is a folder the LIST did not name.
    const Case cases[] = {
        {"Work/Child", "C: A0003 RENAME \"Work/Child\" \"Other\"\nS: A0003 OK", Outcome{}},
        {"Work/inbox", "", notCustom},
        {"Sent Items", "", notCustom},
        {"Gone", "", notCustom},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.from);
        EXPECT_EQ(play(signedIn("MOVE") + listing + c.rest, renaming(c.from)), c.outcome);
    }
}

} // namespace
} // namespace veltrano::gateway
