// Settings-record reads against scripted servers, for answers Dovecot does
// not give: a folder without UIDVALIDITY, a message without a size, a body
// longer than the size the server announced, a message gone between its
// two fetches.

#include "mail_changes_scripted_support.h"
#include "support/scripted_peer.h"

namespace veltrano::gateway {
namespace {

using namespace test_support;
using test::ScriptedPeer;

const QString kGroup = QString(32, QLatin1Char('a'));

// Scripts sign-in, LIST, SELECT and a UID SEARCH that finds UID 4, ending with the client's size
// fetch; selectAnswer is spliced in between EXISTS and the SELECT OK, and the %1 in the last part
// takes kGroup.
QString upToSearch(const QString &selectAnswer)
{
    return signedIn(QStringLiteral("UIDPLUS"))
        + QStringLiteral("C: A0002 LIST \"\" \"*\"\n"
                         "S: * LIST () \"/\" \"Veltrano Test\"\n"
                         "S: A0002 OK listed\n"
                         "C: A0003 SELECT \"Veltrano Test\"\n"
                         "S: * 1 EXISTS\n")
        + selectAnswer
        + QStringLiteral("S: A0003 OK [READ-WRITE] selected\n"
                         "C: A0004 UID SEARCH UID 1:4294967295 HEADER X-Veltrano-Experiment \"%1\"\n"
                         "S: * SEARCH 4\n"
                         "S: A0004 OK searched\n"
                         "C: A0005 UID FETCH 4 (UID RFC822.SIZE)\n")
              .arg(kGroup);
}

class SettingsRecordsScriptedTest : public GatewayFixture {};

TEST_F(SettingsRecordsScriptedTest, AnswersThatCannotBeTrustedFailTheRead)
{
    // A valid UIDVALIDITY, so that every case after the first gets past SELECT.
    const QString validity = QStringLiteral("S: * OK [UIDVALIDITY 9] ok\n");
    // The server announces 100 bytes for UID 4, and the client then asks for the body with
    // BODY.PEEK.
    const QString bodyFetch = QStringLiteral("S: * 1 FETCH (UID 4 RFC822.SIZE 100)\nS: A0005 OK fetched\n"
                                             "C: A0006 UID FETCH 4 (UID BODY.PEEK[])\n");
    // The first case never reaches SEARCH; the body case sends a 16385-byte literal against the
    // announced 100; the last answers the body fetch with OK but no FETCH line.
    const struct {
        const char *name;
        QString script;
        QString sentence;
    } cases[] = {
        {"no UIDVALIDITY",
         signedIn(QStringLiteral("UIDPLUS"))
             + QStringLiteral("C: A0002 LIST \"\" \"*\"\nS: * LIST () \"/\" \"Veltrano Test\"\nS: A0002 OK listed\n"
                              "C: A0003 SELECT \"Veltrano Test\"\nS: * 1 EXISTS\nS: A0003 OK selected\nX\n"),
         QStringLiteral("The test folder has no valid UID validity.")},
        {"no size", upToSearch(validity) + QStringLiteral("S: * 1 FETCH (UID 4)\nS: A0005 OK fetched\nX\n"),
         QStringLiteral("An experiment message is too large or unavailable.")},
        {"a body longer than its size",
         upToSearch(validity) + bodyFetch + QStringLiteral("S: * 1 FETCH (UID 4 BODY[] {16385}\nR: ")
             + QString(16385, QLatin1Char('x')) + QStringLiteral("\nS: )\nS: A0006 OK fetched\nX\n"),
         QStringLiteral("An experiment message is too large or unavailable.")},
        {"gone before its body", upToSearch(validity) + bodyFetch + QStringLiteral("S: A0006 OK fetched\nX\n"),
         QStringLiteral("An experiment message disappeared. Retry the read.")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(c.script, test::ScriptedPeerOptions::implicitTls());
        // A fresh gateway and peer for every case, so no connection carries over between scripts.
        MailGateway gateway({}, options());
        const ClientAccount account = passwordAccount(peer.host(), peer.port());
        // Calls readSettingsRecordPage directly inside gateway.imap with no validity and last UID
        // 0, so its failure arrives as the gateway's Outcome.
        const Outcome outcome = outcomeOf(gateway.imap(account, [&](imap::ImapSession &session) {
            return readSettingsRecordPage(session, kGroup, std::nullopt, 0, false, account.imapHost());
        }));
        EXPECT_EQ(outcome, (Outcome{QStringLiteral("MailFailure"), c.sentence, false}));
        // Checks that the whole script was played, so the read sent exactly the scripted commands
        // before failing.
        expectPlayed(peer);
    }
}

} // namespace
} // namespace veltrano::gateway
