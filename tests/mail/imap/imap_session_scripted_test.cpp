// ImapSession against scripted peers: the paths a real server does not take
// on demand (stalls, injected bytes, odd but legal answers, refusals).
#include "mail/imap/imap_session.h"

#include "core/errors.h"
#include "scripted_session.h"
#include "support/async_test.h"
#include "support/qt_printers.h"
#include "support/scripted_peer.h"
#include "support/test_certificates.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace veltrano::imap {
namespace {

using test::runTask;
using test::ScriptedPeer;
using test_support::connectedTo;
using test_support::expectPlayed;
using test_support::fastOptions;


// Asks for UID, flags and the Subject header field. The scripts expect `UID FLAGS
// BODY.PEEK[HEADER.FIELDS (SUBJECT)]`, so the header is read without setting \Seen.
FetchRequest subjectRequest()
{
    FetchRequest request;
    request.uid = request.flags = true;
    request.section(FetchRequest::headerFields({"SUBJECT"}));
    return request;
}

TEST(ScriptedSession, DeadlinesFireAtTheStageTheyBelongTo)
{
    {
        // A peer that only waits never greets, so connectTimeout is the deadline that fires,
        // reported at the Greeting stage, and the session ends Closed.
        ScriptedPeer stalled("WAIT");
        SessionOptions options = fastOptions();
        options.connectTimeout = 200ms;
        ImapSession session(options);
        try {
            runTask(session.connect(stalled.host(), stalled.port(), false));
            FAIL() << "a stalled greeting was accepted";
        } catch (const net::NetError &e) {
            EXPECT_EQ(e.kind(), net::NetErrorKind::Timeout);
            EXPECT_EQ(e.stage(), net::NetStage::Greeting);
        }
        EXPECT_EQ(session.state(), ImapSession::State::Closed);
    }
    {
        ScriptedPeer slow(R"(
            S: * OK ready
            C: A0001 NOOP
            WAIT
        )");
        // Here the greeting did arrive, so the per-command responseTimeout applies instead and the
        // error names the Command stage.
        auto session = connectedTo(slow, false);
        CommandOptions quick;
        quick.responseTimeout = 200ms;
        try {
            runTask(session->noop(quick));
            FAIL() << "a stalled answer was accepted";
        } catch (const net::NetError &e) {
            EXPECT_EQ(e.kind(), net::NetErrorKind::Timeout);
            EXPECT_EQ(e.stage(), net::NetStage::Command);
        }
        // After a time-out mid-response the connection is not reused: the session is disconnected
        // and a later command throws NetError.
        EXPECT_FALSE(session->isConnected()) << "a time-out mid-response ends the session";
        EXPECT_THROW(runTask(session->noop()), net::NetError);
    }
}

TEST(ScriptedSession, AResponseSplitAtEveryByteParsesTheSame)
{
    // 15 is the byte length of `Subject: Hi\r\n\r\n` (11 + 2 + 2), so the literal ends just before
    // the closing parenthesis.
    const QByteArray answer = "* 2 FETCH (UID 7 FLAGS (\\Seen) BODY[HEADER.FIELDS (SUBJECT)] {15}\r\n"
                              "Subject: Hi\r\n\r\n)\r\nA0002 OK done\r\n";
    // Every split point from 1 to size - 1 is tried, so some cut inside the `{15}` count, inside
    // the literal bytes and between CR and LF; the peer sends the first part, pauses at WAIT and
    // sends the rest only after proceed().
    for (qsizetype split = 1; split < answer.size(); ++split) {
        SCOPED_TRACE(split);
        ScriptedPeer peer(QStringLiteral("S: * PREAUTH ready\n"
                                         "C: A0001 SELECT INBOX\n"
                                         "S: A0001 OK [READ-WRITE] selected\n"
                                         "C: A0002 UID FETCH 7 (UID FLAGS BODY.PEEK[HEADER.FIELDS (SUBJECT)])\n"
                                         "R: %1\nWAIT\nR: %2\n")
                              .arg(test::scriptEscaped(QByteArrayView(answer).first(split)),
                                   test::scriptEscaped(QByteArrayView(answer).sliced(split))),
                          test::ScriptedPeerOptions::implicitTls());
        auto session = connectedTo(peer);
        runTask(session->select(QStringLiteral("INBOX")));
        // The first part arrives, the session waits for the rest.
        auto fetch = session->fetch(SequenceSet::single(7), subjectRequest(), true);
        // Waiting for the pause makes sure the first part has gone out and the fetch is
        // mid-response before the rest is released.
        ASSERT_TRUE(test::waitUntil([&] { return peer.paused(); }));
        peer.proceed();
        const QList<FetchRecord> records = runTask(std::move(fetch));
        ASSERT_EQ(records.size(), 1);
        EXPECT_EQ(records[0].uid, 7u);
        EXPECT_TRUE(records[0].hasFlag(u"\\Seen"));
        ASSERT_NE(records[0].section("HEADER.FIELDS (SUBJECT)"), nullptr);
        EXPECT_EQ(records[0].section("HEADER.FIELDS (SUBJECT)")->bytes, QByteArray("Subject: Hi\r\n\r\n"));
        expectPlayed(peer);
    }
}

TEST(ScriptedSession, ALiteralOverTheBoundIsAFormatFailure)
{
    ScriptedPeer peer(R"(
        S: * PREAUTH ready
        C: A0001 SELECT INBOX
        S: A0001 OK selected
        C: A0002 UID FETCH 1 (BODY.PEEK[])
        S: * 1 FETCH (UID 1 BODY[] {33554433}
        WAIT
    )",
                      test::ScriptedPeerOptions::implicitTls());
    // 33554433 is 32 × 1,048,576 + 1, one byte over the bound. The peer then waits and never sends
    // the bytes, so only the announced length can trigger the failure; the 2s limit on runTask
    // catches a session that tries to read them.
    auto session = connectedTo(peer);
    runTask(session->select(QStringLiteral("INBOX")));
    FetchRequest whole;
    // An empty section name asks for the whole message, matching `BODY.PEEK[]` in the script.
    whole.section(QByteArray());
    // Refused at the announcement, without waiting for 32 MiB.
    EXPECT_THROW(runTask(session->fetch(SequenceSet::single(1), whole, true), 2s), ImapFormatError);
    // A format failure closes the session rather than leaving it mid-response.
    EXPECT_EQ(session->state(), ImapSession::State::Closed);
}

TEST(ScriptedSession, StartTlsDiscardsInjectedBytesAndCapabilities)
{
    // The `R:` bytes follow the STARTTLS OK before the handshake, as if injected in the clear.
    // None of it may survive the switch to TLS: not the capabilities, not `* 9 EXISTS`, and not
    // the forged A0002 completion.
    ScriptedPeer peer(R"(
        S: * OK [CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED] ready
        C: A0001 STARTTLS
        S: A0001 OK Begin TLS now
        R: * OK [CAPABILITY IMAP4rev1 AUTH=PLAIN INJECTED] injected\r\n* 9 EXISTS\r\nA0002 OK [CAPABILITY INJECTED] forged\r\n
        TLS
        C: A0002 CAPABILITY
        S: * CAPABILITY IMAP4rev1 AUTH=PLAIN
        S: A0002 OK done
    )");
    auto session = connectedTo(peer, false);
    EXPECT_TRUE(session->hasCapability(u"STARTTLS"));
    runTask(session->startTls());
    EXPECT_TRUE(session->isEncrypted());
    // Capabilities are dropped after STARTTLS and stay empty until a CAPABILITY command runs over
    // TLS; the names come back upper-cased (IMAP4rev1 becomes IMAP4REV1).
    EXPECT_EQ(session->capabilities(), QStringList()) << "capabilities learnt in the clear";
    runTask(session->capability());
    EXPECT_EQ(session->capabilities(), QStringList({"IMAP4REV1", "AUTH=PLAIN"}));
    // Stays 0 because the injected `* 9 EXISTS` was discarded and no mailbox is selected.
    EXPECT_EQ(session->exists(), 0u);
    expectPlayed(peer);
}

TEST(ScriptedSession, TheSignInOkReplacesTheCapabilities)
{
    // The CAPABILITY code in LOGIN's tagged OK replaces the greeting's list entirely: SASL-IR,
    // LITERAL+ and AUTH=PLAIN are gone and MOVE appears.
    ScriptedPeer peer(R"(
        S: * OK [CAPABILITY IMAP4rev1 SASL-IR LITERAL+ AUTH=PLAIN] ready
        C: A0001 LOGIN "alice" "secret"
        S: A0001 OK [CAPABILITY IMAP4rev1 IDLE UIDPLUS MOVE] Logged in
    )",
                      test::ScriptedPeerOptions::implicitTls());
    auto session = connectedTo(peer);
    EXPECT_FALSE(session->hasCapability(u"MOVE"));
    runTask(session->login(QStringLiteral("alice"), QStringLiteral("secret")));
    EXPECT_TRUE(session->isSignedIn());
    EXPECT_EQ(session->capabilities(), QStringList({"IMAP4REV1", "IDLE", "UIDPLUS", "MOVE"}));
    expectPlayed(peer);
}

TEST(ScriptedSession, ByeMidCommandIsAProtocolFailureWithItsText)
{
    ScriptedPeer peer(R"(
        S: * PREAUTH ready
        C: A0001 SELECT INBOX
        S: * 3 EXISTS
        S: * BYE [UNAVAILABLE] Server shutting down
        X
    )",
                      test::ScriptedPeerOptions::implicitTls());
    auto session = connectedTo(peer);
    // BYE arrives before SELECT's tagged completion. The error keeps its status, code, full text
    // and the command name, the session closes, and the trace still ends with the script's final
    // `X` line.
    try {
        runTask(session->select(QStringLiteral("INBOX")));
        FAIL() << "BYE was not a failure";
    } catch (const ImapProtocolError &e) {
        EXPECT_EQ(e.status(), StatusKind::Bye);
        EXPECT_EQ(e.code(), "UNAVAILABLE");
        EXPECT_EQ(e.message(), "[UNAVAILABLE] Server shutting down");
        EXPECT_EQ(e.command(), "SELECT");
    }
    EXPECT_EQ(session->state(), ImapSession::State::Closed);
    EXPECT_TRUE(session->trace().text().endsWith("X\n"));
}

TEST(ScriptedSession, GreetingDecidesTheFirstState)
{
    {
        // PREAUTH leads straight to the signed-in state; a BYE greeting instead makes connect fail
        // with a protocol error carrying the greeting text.
        ScriptedPeer peer("S: * PREAUTH [CAPABILITY IMAP4rev1] hello alice", test::ScriptedPeerOptions::implicitTls());
        auto session = connectedTo(peer);
        EXPECT_TRUE(session->isSignedIn());
    }
    {
        ScriptedPeer peer("S: * BYE [UNAVAILABLE] too busy\nX");
        ImapSession session(fastOptions());
        try {
            runTask(session.connect(peer.host(), peer.port(), false));
            FAIL() << "a BYE greeting was accepted";
        } catch (const ImapProtocolError &e) {
            EXPECT_EQ(e.status(), StatusKind::Bye);
            EXPECT_EQ(e.message(), "[UNAVAILABLE] too busy");
        }
    }
}

TEST(ScriptedSession, LineBreaksInCredentialsSendNothing)
{
    // The first thing the peer hears must be the NOOP, tagged A0001.
    ScriptedPeer peer(R"(
        S: * OK ready
        C: A0001 NOOP
        S: A0001 OK done
    )",
                      test::ScriptedPeerOptions::implicitTls());
    auto session = connectedTo(peer);
    // Each call carries a CR, LF or NUL and fails with ArgumentError before writing anything. No
    // `C:` line appears in the trace, and refused calls use up no tag, so the NOOP is still A0001.
    EXPECT_THROW(runTask(session->login(QStringLiteral("alice"), QStringLiteral("x\r\nA0002 DELETE INBOX"))),
                 ArgumentError);
    EXPECT_THROW(runTask(session->login(QStringLiteral("al\nice"), QStringLiteral("x"))), ArgumentError);
    EXPECT_THROW(runTask(session->login(QStringLiteral("alice"), QStringLiteral("x").append(QChar(0)))),
                 ArgumentError);
    EXPECT_THROW(runTask(session->authenticate({{"AUTHENTICATE PLAIN", "abc\r\n"}, QStringLiteral("x"), {}})),
                 ArgumentError);
    EXPECT_THROW(runTask(session->authenticateXOAuth2(QStringLiteral("alice"), QStringLiteral("tok\nen"))),
                 ArgumentError);
    EXPECT_FALSE(session->trace().text().contains("C: ")) << session->trace().text().toStdString();
    runTask(session->noop());
    expectPlayed(peer);
}

TEST(ScriptedSession, NothingButTheWayToTlsIsSentInTheClear)
{
    ScriptedPeer peer(R"(
        S: * PREAUTH [CAPABILITY IMAP4rev1 STARTTLS] plain
        C: A0001 CAPABILITY
        S: * CAPABILITY IMAP4rev1 STARTTLS
        S: A0001 OK done
    )");
    auto session = connectedTo(peer, false);
    // Even though PREAUTH signed the session in, SELECT and APPEND are refused with StateError on
    // the plaintext connection; CAPABILITY is still allowed.
    EXPECT_THROW(runTask(session->select(QStringLiteral("INBOX"))), StateError);
    EXPECT_THROW(runTask(session->append(QStringLiteral("INBOX"), "Subject: x\r\n\r\n")), StateError);
    runTask(session->capability());
    expectPlayed(peer);

    ScriptedPeer greeting("S: * OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] plain");
    auto clear = connectedTo(greeting, false);
    // Without TLS, LOGIN and XOAUTH2 are refused locally even though the server offers AUTH=PLAIN.
    // The greeting script has no client lines, so mismatches() stays empty only if nothing was
    // sent.
    EXPECT_THROW(runTask(clear->login(QStringLiteral("alice"), QStringLiteral("secret"))), StateError);
    EXPECT_THROW(runTask(clear->authenticateXOAuth2(QStringLiteral("alice"), QStringLiteral("token"))), StateError);
    EXPECT_FALSE(clear->trace().text().contains("C: ")) << clear->trace().text().toStdString();
    EXPECT_EQ(greeting.mismatches(), QStringList());
}

TEST(ScriptedSession, TheTraceOfASignInHoldsNoSecret)
{
    // The explicit length 16 (1 + 5 + 1 + 9) is needed because the bytes hold NULs; built from the
    // pointer alone, the array would stop at the first NUL.
    const QByteArray plain = QByteArray("\0alice\0p4ss-w0rd", 16).toBase64();
    ScriptedPeer peer(QStringLiteral(R"(
        S: * OK [CAPABILITY IMAP4rev1 STARTTLS AUTH=PLAIN] ready
        C: A0001 STARTTLS
        S: A0001 OK Begin TLS
        TLS
        C: A0002 AUTHENTICATE PLAIN
        S: +
        C: %1
        S: A0002 OK [CAPABILITY IMAP4rev1 IDLE] Logged in
    )").arg(QString::fromLatin1(plain)));
    // `{10}` is the UTF-8 byte length of the password: six ASCII letters plus two characters of
    // two bytes each.
    ScriptedPeer literalPeer(R"(
        S: * OK [CAPABILITY IMAP4rev1] ready
        C: A0001 LOGIN "alice" {10}
        S: + go ahead
        C: pässwörd
        S: A0001 OK Logged in
    )",
                             test::ScriptedPeerOptions::implicitTls());
    auto session = connectedTo(peer, false);
    runTask(session->startTls());
    runTask(session->authenticate({{"AUTHENTICATE PLAIN", plain, "*"}, QStringLiteral("AUTHENTICATE PLAIN (redacted)"), {}}));
    // The trace shows the display form given to authenticate in place of the real command, and
    // `(redacted)` in place of the client's response line.
    EXPECT_EQ(session->trace().text(), "S: * OK [CAPABILITY IMAP4rev1 STARTTLS AUTH=PLAIN] ready\n"
                                       "C: A0001 STARTTLS\n"
                                       "S: A0001 OK Begin TLS\n"
                                       "C: A0002 AUTHENTICATE PLAIN (redacted)\n"
                                       "S: +\n"
                                       "C: (redacted)\n"
                                       "S: A0002 OK [CAPABILITY IMAP4rev1 IDLE] Logged in\n");
    EXPECT_EQ(session->capabilities(), QStringList({"IMAP4REV1", "IDLE"}));

    // LOGIN with a synchronising literal (no LITERAL+): redacted as a whole.
    auto second = connectedTo(literalPeer);
    runTask(second->login(QStringLiteral("alice"), QString::fromUtf8("pässwörd")));
    const QByteArray trace = second->trace().text();
    // With a synchronising literal the command spans two client lines; the trace keeps a single
    // redacted LOGIN line and neither the user name nor the password bytes.
    EXPECT_TRUE(trace.contains("C: A0001 LOGIN (redacted)\n")) << trace.toStdString();
    EXPECT_FALSE(trace.contains("alice"));
    EXPECT_FALSE(trace.contains("p\xc3\xa4ss"));
    expectPlayed(peer);
    expectPlayed(literalPeer);
}

TEST(ScriptedSession, ARefusedLiteralIsNeverSent)
{
    // The server answers the literal announcement with a tagged NO instead of a `+` continuation.
    // The password bytes are never written, and the script has no line for them yet still plays
    // out.
    ScriptedPeer peer(R"(
        S: * OK [CAPABILITY IMAP4rev1] ready
        C: A0001 LOGIN "alice" {10}
        S: A0001 NO [PRIVACYREQUIRED] Not on this connection
    )",
                      test::ScriptedPeerOptions::implicitTls());
    auto session = connectedTo(peer);
    try {
        runTask(session->login(QStringLiteral("alice"), QString::fromUtf8("pässwörd")));
        FAIL() << "a refused LOGIN succeeded";
    } catch (const ImapProtocolError &e) {
        EXPECT_EQ(e.code(), "PRIVACYREQUIRED");
    }
    expectPlayed(peer);
    EXPECT_FALSE(session->isSignedIn());
}

TEST(ScriptedSession, SaslFailuresKeepTheChallengeAndCancelExtraRounds)
{
    const QByteArray json = R"({"status":"401","schemes":"bearer","scope":"mail"})";
    ScriptedPeer peer(QStringLiteral(R"(
        S: * OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=XOAUTH2] ready
        C: A0001 AUTHENTICATE XOAUTH2 %1
        S: + %2
        C:
        S: A0001 NO [AUTHENTICATIONFAILED] Invalid credentials
        C: A0002 AUTHENTICATE X-ODD
        S: + first
        C: *
        S: A0002 BAD Authentication cancelled
    )").arg(QString::fromLatin1(QByteArray("user=alice\x01" "auth=Bearer t0ken\x01\x01").toBase64()),
            QString::fromLatin1(json.toBase64())),
                      test::ScriptedPeerOptions::implicitTls());
    auto session = connectedTo(peer);
    try {
        // After the client's empty reply to the error challenge, the tagged NO becomes the
        // exception with its code and text, and the message also holds the decoded JSON challenge.
        runTask(session->authenticateXOAuth2(QStringLiteral("alice"), QStringLiteral("t0ken")));
        FAIL() << "a refused XOAUTH2 succeeded";
    } catch (const ImapProtocolError &e) {
        EXPECT_EQ(e.code(), "AUTHENTICATIONFAILED");
        EXPECT_EQ(e.responseText(), "[AUTHENTICATIONFAILED] Invalid credentials");
        EXPECT_TRUE(e.message().contains(QString::fromLatin1(json))) << e.message().toStdString();
    }
    try {
        // This mechanism has nothing to send for the `+ first` challenge, so the client answers
        // `*` to cancel and the server's BAD becomes a protocol error.
        runTask(session->authenticate({{"AUTHENTICATE X-ODD"}, QStringLiteral("AUTHENTICATE X-ODD (redacted)"), {}}));
        FAIL() << "a cancelled exchange succeeded";
    } catch (const ImapProtocolError &e) {
        EXPECT_EQ(e.status(), StatusKind::Bad);
    }
    EXPECT_FALSE(session->trace().text().contains("t0ken"));
    expectPlayed(peer);
}

TEST(ScriptedSession, FetchKeepsOnlyWhatWasAskedFor)
{
    ScriptedPeer peer(R"(
        S: * PREAUTH ready
        C: A0001 SELECT INBOX
        S: * 4 EXISTS
        S: * OK [UIDVALIDITY 77] valid
        S: * OK [UIDNEXT 12] next
        S: A0001 OK [READ-WRITE] selected
        C: A0002 UID FETCH 5,9 (UID FLAGS BODY.PEEK[HEADER.FIELDS (SUBJECT)])
        S: * 3 FETCH (UID 8 FLAGS (\Seen))
        S: * 4 FETCH (FLAGS (\Deleted))
        S: * 2 FETCH (UID 5 FLAGS (\Flagged))
        S: * 5 EXISTS
        S: * 2 FETCH (BODY[HEADER.FIELDS (SUBJECT)] {12}
        R: Subject: A\r\n)\r\n
        S: A0002 OK done
    )",
                      test::ScriptedPeerOptions::implicitTls());
    auto session = connectedTo(peer);
    const SelectedMailbox inbox = runTask(session->select(QStringLiteral("INBOX")));
    EXPECT_EQ(inbox.exists, 4u);
    EXPECT_EQ(inbox.uidValidity, 77u);
    EXPECT_EQ(inbox.uidNext, 12u);
    // Only message 2 (UID 5) is returned: message 3 has UID 8, which was not requested, and
    // message 4's FETCH carries no UID. Message 2's flags and header arrive in two separate FETCH
    // responses and end up in one record.
    const QList<FetchRecord> records =
        runTask(session->fetch(SequenceSet::fromNumbers({5, 9}), subjectRequest(), true));
    ASSERT_EQ(records.size(), 1) << "unsolicited data for other messages";
    EXPECT_EQ(records[0].uid, 5u);
    EXPECT_TRUE(records[0].hasFlag(u"\\Flagged"));
    ASSERT_NE(records[0].section("HEADER.FIELDS (SUBJECT)"), nullptr) << "items split over two responses";
    // The EXISTS sent during the FETCH raises the session's count to 5, while the earlier SELECT
    // result still says 4.
    EXPECT_EQ(session->exists(), 5u);
    expectPlayed(peer);
}

} // namespace
} // namespace veltrano::imap
