// Moves against scripted servers: the path each server's capabilities
// allow, what becomes of failures before and after the first move command,
// and the one retry of a single move.

#include "mail_changes_scripted_support.h"

#include <QCoreApplication>

namespace veltrano::gateway {
namespace {

using namespace test_support;
using test::ScriptedPeer;

// Runs MailGateway move and moveMany against ScriptedPeer transcripts to fix which command
// sequence each server's capabilities lead to and how each failure is classified. A failure before
// the first move command is preflight: a transient one is retried once on a new connection after
// 350 ms on the fixture's clock, while refusals a retry cannot mend end at once. After UID MOVE or
// UID COPY has been sent, every failure ends as moveUncertain on a single connection with no
// retry. Events after the sign-in are compared by name and category.
const QString kUnsafeOne = QStringLiteral("This server cannot safely move this message. It was left in place.");
// This is the batch counterpart of kUnsafeOne, for moveMany on a server offering neither MOVE nor
// UIDPLUS.
const QString kUnsafeMany = QStringLiteral("This server cannot safely move these messages. They were left in place.");

// The copy path for `set`: UID COPY, UID STORE +FLAGS.SILENT (\Deleted),
// UID EXPUNGE, each answered OK, from tag `first` on.
QString copyPath(int first, const QString &set)
{
    // Tags run from tag(first) to tag(first + 2), and every step is answered OK. For example,
    // copyPath(3, "42") expects UID COPY 42 as A0003, the STORE as A0004 and UID EXPUNGE 42 as
    // A0005.
    return QStringLiteral("C: %1 UID COPY %3 \"Archive\"\n"
                          "S: %1 OK [COPYUID 9 %3 100] copied\n"
                          "C: %2 UID STORE %3 +FLAGS.SILENT (\\Deleted)\n"
                          "S: %2 OK stored\n"
                          "C: %4 UID EXPUNGE %3\n"
                          "S: * 1 EXPUNGE\n"
                          "S: %4 OK expunged\n")
        .arg(tag(first), tag(first + 1), set, tag(first + 2));
}

class ScriptedMoveTest : public GatewayFixture {
protected:
    // The one-second operation limit is what ends the cases whose script stalls on WAIT.
    MailGatewayOptions moveOptions()
    {
        MailGatewayOptions o = options();
        o.operationLimit = 1s;
        return o;
    }
};

// MOVE leads to a single UID MOVE. UIDPLUS alone, or a Google account even with MOVE, leads to the
// copy path, whose batch set for UIDs 9, 3, 4 is 3:4,9. A server advertising only IDLE is asked
// CAPABILITY after SELECT and moves once MOVE appears there. A BAD to CAPABILITY is transient,
// retried once on a second connection, and then ends as generic().
TEST_F(ScriptedMoveTest, TheServersCapabilitiesChooseThePath)
{
    const QList<MailItem> three{listedMessage(9), listedMessage(3), listedMessage(4)};
    struct Case {
        const char *name;
        bool google;
        bool many; // moveMany of `three`, else move of UID 42
        QString script;
        Outcome outcome;
        QList<Event> events; // after the sign-in
    };
    const Case cases[] = {
        {"MOVE", false, false,
         signedIn("MOVE UIDPLUS") + selected(2, "INBOX") + "C: A0003 UID MOVE 42 \"Archive\"\nS: A0003 OK moved",
         Outcome{}, {}},
        {"UIDPLUS without MOVE", false, false, signedIn("UIDPLUS") + selected(2, "INBOX") + copyPath(3, "42"),
         Outcome{}, {}},
        {"a Google account with both", true, false,
         signedInWithGoogle("MOVE UIDPLUS") + selected(2, "INBOX") + copyPath(3, "42"), Outcome{}, {}},
        {"a Google account, batch", true, true,
         signedInWithGoogle("MOVE UIDPLUS") + selected(2, "INBOX") + copyPath(3, "3:4,9"), Outcome{}, {}},
        {"MOVE learnt from a fresh CAPABILITY", false, false,
         signedIn("IDLE") + selected(2, "INBOX")
             + "C: A0003 CAPABILITY\nS: * CAPABILITY IMAP4rev1 IDLE MOVE\nS: A0003 OK done\n"
               "C: A0004 UID MOVE 42 \"Archive\"\nS: A0004 OK moved",
         Outcome{}, {}},
        // Neither before nor after CAPABILITY: nothing is copied, and the
        // refusal is not retried.
        {"neither MOVE nor UIDPLUS", false, false,
         signedIn("IDLE") + selected(2, "INBOX") + "C: A0003 CAPABILITY\nS: * CAPABILITY IMAP4rev1 IDLE\nS: A0003 OK done",
         Outcome{"MailFailure", kUnsafeOne, false},
         {{"imap_move_failure", "mail_failure"}, {"imap_move_preflight_failure", "safe_move_unavailable"}}},
        {"neither, batch", false, true,
         signedIn("IDLE") + selected(2, "INBOX") + "C: A0003 CAPABILITY\nS: * CAPABILITY IMAP4rev1 IDLE\nS: A0003 OK done",
         Outcome{"MailFailure", kUnsafeMany, false}, {{"imap_move_many_failure", "mail_failure"}}},
        {"CAPABILITY refused", false, false,
         signedIn("IDLE") + selected(2, "INBOX") + "C: A0003 CAPABILITY\nS: A0003 BAD not now\n"
             + signedIn("IDLE") + selected(2, "INBOX") + "C: A0003 CAPABILITY\nS: A0003 BAD not now",
         generic(),
         {{"imap_move_failure", "transient"}, {"imap_move_preflight_failure", "connection_unavailable"},
          {"imap_move_preflight_retry", ""}, {"imap_login_success", ""}, {"imap_move_failure", "transient"},
          {"imap_move_preflight_failure", "connection_unavailable"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype before = events().size();
        // A script that repeats the sign-in is played on a second connection.
        const QStringList connections = c.script.split(QStringLiteral("S: * OK [CAPABILITY"), Qt::SkipEmptyParts);
        ScriptedPeer peer("S: * OK [CAPABILITY" + connections[0], test::ScriptedPeerOptions::implicitTls());
        for (const QString &more : connections.mid(1))
            peer.addConnection("S: * OK [CAPABILITY" + more);
        MailGateway gateway({}, moveOptions());
        const ClientAccount account = c.google ? googleAccount(peer) : passwordAccount(peer.host(), peer.port());
        auto moving = c.many ? gateway.moveMany(account, three, QStringLiteral("Archive"))
                             : gateway.move(account, listedMessage(42), QStringLiteral("Archive"));
        // The retry sleeps on the fixture's clock: once one sleeper is pending, advancing 350 ms
        // lets the second connection start.
        if (connections.size() > 1) {
            ASSERT_TRUE(test::waitUntil([&] { return clock.pendingSleepers() == 1; }));
            clock.advance(350ms);
        }
        EXPECT_EQ(outcomeOf(std::move(moving)), c.outcome);
        expectPlayed(peer);
        // In the CAPABILITY-refused case, the retry's own imap_login_success appears among the
        // compared events, since only the first sign-in event is skipped.
        EXPECT_EQ(events().mid(before + 1), c.events);
        test::runTask(gateway.closeBrowsing());
    }
}

// Once the first move command is out, every ending is moveUncertain: a NO to UID MOVE, a NO to the
// later STORE, a drop, or the 1 s limit. Single moves also log imap_move_uncertain with protocol
// or closed, while batches log only imap_move_many_failure. The last two checks show that no retry
// was scheduled and that only one connection was made.
TEST_F(ScriptedMoveTest, EveryFailureAfterTheFirstMoveCommandIsUncertainAndNotRetried)
{
    const QString moveSent = signedIn("MOVE UIDPLUS") + selected(2, "INBOX") + "C: A0003 UID MOVE 42 \"Archive\"\n";
    const QString batchSent = signedIn("MOVE UIDPLUS") + selected(2, "INBOX") + "C: A0003 UID MOVE 3:4 \"Archive\"\n";
    struct Case {
        const char *name;
        bool many;
        QString script;
        bool stalled;
        QList<Event> events; // after the sign-in
    };
    const Case cases[] = {
        {"NO [TRYCREATE]", false, moveSent + "S: A0003 NO [TRYCREATE] No such mailbox", false,
         {{"imap_uid_move_failed", "trycreate"}, {"imap_move_uncertain", "protocol"},
          {"imap_move_failure", "mail_failure"}}},
        // LIMIT comes before SERVERBUG in the order of the codes.
        {"copy path, STORE refused", false,
         signedIn("UIDPLUS") + selected(2, "INBOX")
             + "C: A0003 UID COPY 42 \"Archive\"\nS: A0003 OK copied\n"
               "C: A0004 UID STORE 42 +FLAGS.SILENT (\\Deleted)\nS: A0004 NO [SERVERBUG] [LIMIT] try later",
         false,
         {{"imap_uid_store_failed", "limit"}, {"imap_move_uncertain", "protocol"},
          {"imap_move_failure", "mail_failure"}}},
        {"dropped after UID MOVE", false, moveSent + "X", false,
         {{"imap_uid_move_failed", "unexpected"}, {"imap_move_uncertain", "closed"},
          {"imap_move_failure", "mail_failure"}}},
        // The whole operation's limit fires while the answer is awaited: the
        // runner's time-out must not become a "try again".
        {"time limit after UID MOVE", false, moveSent + "WAIT", true,
         {{"imap_uid_move_failed", "unexpected"}, {"imap_move_uncertain", "closed"}, {"imap_move_failure", "timeout"}}},
        {"batch, NO [TRYCREATE]", true, batchSent + "S: A0003 NO [TRYCREATE] No such mailbox", false,
         {{"imap_uid_move_failed", "trycreate"}, {"imap_move_many_failure", "mail_failure"}}},
        {"batch, time limit after UID MOVE", true, batchSent + "WAIT", true,
         {{"imap_uid_move_failed", "unexpected"}, {"imap_move_many_failure", "timeout"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype before = events().size();
        ScriptedPeer peer(c.script, test::ScriptedPeerOptions::implicitTls());
        MailGateway gateway({}, moveOptions());
        const ClientAccount account = passwordAccount(peer.host(), peer.port());
        auto moving = c.many ? gateway.moveMany(account, {listedMessage(4), listedMessage(3)}, QStringLiteral("Archive"))
                             : gateway.move(account, listedMessage(42), QStringLiteral("Archive"));
        EXPECT_EQ(outcomeOf(std::move(moving)), moveUncertain());
        expectPlayed(peer, c.stalled);
        EXPECT_EQ(events().mid(before + 1), c.events);
        EXPECT_EQ(clock.pendingSleepers(), 0) << "no retry is planned";
        EXPECT_EQ(peer.connectionCount(), 1);
    }
}

// A drop during SELECT is a preflight failure and is retried exactly once. A second drop ends as
// generic() with no further attempt, so both cases end with two connections.
TEST_F(ScriptedMoveTest, AFailureBeforeTheMoveIsRetriedOnce350MsLater)
{
    const QString dropAtSelect = signedIn("MOVE UIDPLUS") + "C: A0002 SELECT INBOX\nX";
    const QString moves = signedIn("MOVE UIDPLUS") + selected(2, "INBOX") + "C: A0003 UID MOVE 42 \"Archive\"\nS: A0003 OK";
    const QList<Event> firstFailure{{"imap_move_failure", "closed"},
                                    {"imap_move_preflight_failure", "connection_unavailable"},
                                    {"imap_move_preflight_retry", ""}};
    struct Case {
        const char *name;
        QStringList connections;
        Outcome outcome;
        QList<Event> events;
    };
    const Case cases[] = {
        {"dropped during SELECT, then moved", {dropAtSelect, moves}, Outcome{},
         firstFailure + QList<Event>{{"imap_login_success", ""}}},
        {"dropped twice", {dropAtSelect, dropAtSelect}, generic(),
         firstFailure
             + QList<Event>{{"imap_login_success", ""}, {"imap_move_failure", "closed"},
                            {"imap_move_preflight_failure", "connection_unavailable"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype before = events().size();
        ScriptedPeer peer(c.connections[0], test::ScriptedPeerOptions::implicitTls());
        peer.addConnection(c.connections[1]);
        MailGateway gateway({}, options());
        auto moving = gateway.move(passwordAccount(peer.host(), peer.port()), listedMessage(42), QStringLiteral("Archive"));
        ASSERT_TRUE(test::waitUntil([&] { return clock.pendingSleepers() == 1; }));
        clock.advance(349ms);
        // Waiting until nothing is due confirms that no timer fires at 349 ms before the
        // connection count is read; the extra millisecond then starts the retry.
        EXPECT_TRUE(test::waitUntilSettled([&] { return clock.nothingDue(); }));
        EXPECT_EQ(peer.connectionCount(), 1) << "not before 350 ms";
        clock.advance(1ms);
        EXPECT_EQ(outcomeOf(std::move(moving)), c.outcome);
        expectPlayed(peer);
        EXPECT_EQ(peer.connectionCount(), 2);
        EXPECT_EQ(events().mid(before + 1), c.events);
        test::runTask(gateway.closeBrowsing());
    }
}

// A rejected sign-in or a changed folder identity ends at once with its category and no pending
// sleeper. An item listed with UIDVALIDITY 0 is refused after sign-in but before any SELECT, since
// that script stops after LOGIN.
TEST_F(ScriptedMoveTest, RefusalsThatARetryCannotMendAreNotRetried)
{
    struct Case {
        const char *name;
        QString script;
        MailItem message;
        Outcome outcome;
        QString category;
    };
    const Case cases[] = {
        {"sign-in rejected",
         "S: * OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready\nC: A0001 LOGIN \"alice\" \"secret\"\n"
         "S: A0001 NO [AUTHENTICATIONFAILED] Authentication failed.",
         listedMessage(42), rejected(), "sign_in_rejected"},
        {"folder changed", signedIn("MOVE UIDPLUS") + selected(2, "INBOX", 8), listedMessage(42), folderChanged(),
         "folder_identity_changed"},
        {"listed without a UIDVALIDITY", signedIn("MOVE UIDPLUS"), listedMessage(42, "INBOX", 0),
         folderChanged(), "folder_identity_changed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(c.script, test::ScriptedPeerOptions::implicitTls());
        MailGateway gateway({}, options());
        EXPECT_EQ(outcomeOf(gateway.move(passwordAccount(peer.host(), peer.port()), c.message, QStringLiteral("Archive"))),
                  c.outcome);
        expectPlayed(peer);
        EXPECT_EQ(events().last(), (Event{"imap_move_preflight_failure", c.category}));
        EXPECT_EQ(clock.pendingSleepers(), 0);
        EXPECT_EQ(peer.connectionCount(), 1);
    }
}

// Each kind of failure before the first move command has its own category
// in "imap_move_preflight_failure", whatever the failure's sentence says.
TEST_F(ScriptedMoveTest, EachKindOfPreflightFailureHasItsCategory)
{
    const QString dropAtSelect = signedIn("MOVE UIDPLUS") + "C: A0002 SELECT INBOX\nX";
    struct Case {
        const char *name;
        QStringList connections; // a second one for the retry of a transient failure
        bool startTls;
        QString category;
    };
    const Case cases[] = {
        {"folder changed", {signedIn("MOVE UIDPLUS") + selected(2, "INBOX", 8)}, false, "folder_identity_changed"},
        {"no safe move",
         {signedIn("IDLE") + selected(2, "INBOX") + "C: A0003 CAPABILITY\nS: * CAPABILITY IMAP4rev1 IDLE\nS: A0003 OK done"},
         false, "safe_move_unavailable"},
        {"sign-in rejected",
         {"S: * OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready\nC: A0001 LOGIN \"alice\" \"secret\"\n"
          "S: A0001 NO [AUTHENTICATIONFAILED] Authentication failed."},
         false, "sign_in_rejected"},
        {"sign-in unavailable",
         {"S: * OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready\nC: A0001 LOGIN \"alice\" \"secret\"\n"
          "S: A0001 NO [UNAVAILABLE] Back soon"},
         false, "sign_in_unavailable"},
        {"connection dropped", {dropAtSelect, dropAtSelect}, false, "connection_unavailable"},
        // A refusal of no named kind: STARTTLS missing from the greeting.
        {"another refusal", {"S: * OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready"}, true, "other"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's login policy is replaced before each case, so login state from an earlier
        // case does not carry into the next.
        policy = std::make_shared<ImapLoginPolicy>(std::nullopt, clock);
        const qsizetype before = events().size();
        // The startTls case leaves the peer without implicit TLS and passes c.startTls to
        // passwordAccount, against a greeting that lacks STARTTLS.
        ScriptedPeer peer(c.connections[0], c.startTls ? test::ScriptedPeerOptions{}
                                                       : test::ScriptedPeerOptions::implicitTls());
        for (const QString &more : c.connections.mid(1))
            peer.addConnection(more);
        MailGateway gateway({}, options());
        auto moving = gateway.move(passwordAccount(peer.host(), peer.port(), c.startTls), listedMessage(42),
                                   QStringLiteral("Archive"));
        if (c.connections.size() > 1) {
            ASSERT_TRUE(test::waitUntil([&] { return clock.pendingSleepers() == 1; }));
            clock.advance(350ms);
        }
        // The outcome is not compared here; only the logged categories are.
        outcomeOf(std::move(moving));
        expectPlayed(peer);
        QStringList categories;
        for (const Event &event : events().mid(before))
            if (event.name == QLatin1String("imap_move_preflight_failure"))
                categories << event.failureType;
        // One category is logged per connection: the dropped case logs connection_unavailable for
        // the first attempt and again for its retry, and every other case logs it once.
        EXPECT_EQ(categories, QStringList(c.connections.size(), c.category));
        test::runTask(gateway.closeBrowsing());
    }
}

} // namespace
} // namespace veltrano::gateway
