// The SMTP client against scripted peers: the paths a real server will not
// take on demand.

#include "mail/smtp/smtp_auth_commands.h"
#include "mail/smtp/smtp_session.h"
#include "support/async_test.h"
#include "support/qt_printers.h"
#include "support/failure_of.h"
#include "support/large_transfer.h"
#include "support/scripted_peer.h"
#include "support/test_certificates.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace std::chrono_literals;

namespace veltrano::smtp {
namespace {

using test::ScriptedPeer;
using test::ScriptedPeerOptions;
using test::failureOf;

// Builds session options from the shared test client TLS configuration and a per-stage deadline;
// the timeout test passes 300ms, and the 5s default gives ordinary steps plenty of room.
SmtpSessionOptions options(std::chrono::milliseconds stageTimeout = 5s)
{
    SmtpSessionOptions o;
    o.tls = test::TestCertificates::instance().clientConfiguration();
    o.stageTimeout = stageTimeout;
    return o;
}

// The greeting and EHLO of a plain connection that offers STARTTLS.
constexpr const char *kPlainStart = R"(
    S: 220 peer ready
    C: EHLO veltrano.local
    S: 250-peer
    S: 250 STARTTLS
)";

// Each case scripts a peer that refuses one step of the chain connect, EHLO, STARTTLS, AUTH. The
// first refusal ends the chain and must surface as an SmtpReplyError that names its stage,
// command, code and text, with the session closed afterwards.
TEST(SmtpSessionScripted, ARefusalBeforeSendingNamesItsStage)
{
    // The expected error: the stage and command label it reports, and the reply split into code
    // and text, so "554 5.3.2 no service here" gives 554 and "5.3.2 no service here".
    struct Case {
        const char *name;
        QString script;
        SmtpStage stage;
        const char *command;
        int code;
        const char *text;
    };
    const QString plain = QString::fromLatin1(kPlainStart);
    // In "EHLO after TLS" the refused EHLO is the one startTls sends itself after the handshake,
    // so the stage is StartTls while the command is EHLO; every script ends in WAIT, so the peer
    // never closes first.
    const Case cases[] = {
        {"greeting", "S: 554 5.3.2 no service here\nWAIT", SmtpStage::Connect, "greeting", 554,
         "5.3.2 no service here"},
        {"EHLO", "S: 220 ready\nC: EHLO veltrano.local\nS: 550 not you\nWAIT", SmtpStage::Ehlo, "EHLO", 550,
         "not you"},
        {"STARTTLS", plain + "C: STARTTLS\nS: 454 4.7.0 TLS not available\nWAIT", SmtpStage::StartTls, "STARTTLS",
         454, "4.7.0 TLS not available"},
        {"EHLO after TLS", plain + "C: STARTTLS\nS: 220 go ahead\nTLS\nC: EHLO veltrano.local\nS: 421 bye\nWAIT",
         SmtpStage::StartTls, "EHLO", 421, "bye"},
        {"AUTH", plain + "C: STARTTLS\nS: 220 go ahead\nTLS\nC: EHLO veltrano.local\nS: 250 AUTH PLAIN\n"
                         "C: AUTH LOGIN\nS: 504 5.5.4 mechanism unknown\nWAIT",
         SmtpStage::Authenticate, "AUTH LOGIN", 504, "5.5.4 mechanism unknown"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh peer and session for each case, so no state from one refusal carries into the
        // next.
        ScriptedPeer peer(c.script);
        SmtpSession session(options());
        // The command lives in the loop body and the lambda captures it by reference; failureOf
        // runs the task to its end within this iteration, so it is still alive when authenticate
        // uses it.
        SmtpSaslCommand login = sasl::login(QStringLiteral("alice"), QStringLiteral("secret"));
        const QString host = peer.host();
        auto steps = [&]() -> QCoro::Task<void> {
            co_await session.connect(host, peer.port(), false);
            co_await session.ehlo();
            co_await session.startTls();
            co_await session.authenticate(login);
        };
        // ASSERT_TRUE on the result checks that the chain failed with an SmtpReplyError and not
        // another error type.
        const auto failure = failureOf<SmtpReplyError>(steps());
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->stage(), c.stage);
        EXPECT_EQ(failure->command(), QLatin1String(c.command));
        EXPECT_EQ(failure->code(), c.code);
        EXPECT_EQ(failure->text(), QLatin1String(c.text));
        EXPECT_EQ(session.state(), SmtpSession::State::Closed);
        // After the refusal the session's trace must end with an X line; the trace is printed if
        // it does not.
        EXPECT_TRUE(session.trace().text().endsWith("X\n")) << session.trace().text().toStdString();
        // An empty mismatch list means the client sent what the script's C: lines expect; the
        // transcript is printed otherwise.
        EXPECT_EQ(peer.mismatches(), QStringList()) << peer.transcript().toStdString();
    }
}

TEST(SmtpSessionScripted, WithoutTlsNothingButEhloLeaves)
{
    // A STARTTLS account whose server does not offer STARTTLS (or whose offer
    // was stripped on the way): whichever step the caller tries next, no
    // credential and no mail goes out in the clear.
    struct Case {
        const char *name;
        // Runs one action on a session that is already connected and greeted over a plain link.
        std::function<QCoro::Task<void>(SmtpSession &)> step;
    };
    // One case for each command that could carry a credential or mail: the upgrade itself, a
    // sign-in, and a send.
    const Case cases[] = {
        {"STARTTLS", [](SmtpSession &session) { return session.startTls(); }},
        {"AUTH",
         [](SmtpSession &session) -> QCoro::Task<void> {
             SmtpSaslCommand plain = sasl::plain(QStringLiteral("alice"), QStringLiteral("secret"));
             co_await session.authenticate(plain);
         }},
        {"MAIL",
         [](SmtpSession &session) {
             return session.sendMail(QStringLiteral("alice@example.test"), {QStringLiteral("bob@example.test")},
                                     "Subject: x\r\n\r\nx\r\n");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The peer offers AUTH but never STARTTLS, and its script ends after the EHLO reply, so
        // any further client line would be a mismatch.
        ScriptedPeer peer(R"(
            S: 220 ready
            C: EHLO veltrano.local
            S: 250-peer
            S: 250 AUTH PLAIN LOGIN
        )");
        SmtpSession session(options());
        // false asks for a plain connection rather than TLS from the first byte.
        test::runTask(session.connect(peer.host(), peer.port(), false));
        test::runTask(session.ehlo());
        const auto failure = failureOf<SmtpNotEncrypted>(c.step(session));
        ASSERT_TRUE(failure);
        EXPECT_FALSE(failure->transient());
        EXPECT_EQ(session.state(), SmtpSession::State::Closed);
        // The peer reaching the end of its script shows the session closed the connection instead
        // of leaving it open.
        EXPECT_TRUE(peer.waitForFinished()) << peer.transcript().toStdString();
        EXPECT_EQ(peer.mismatches(), QStringList()) << peer.transcript().toStdString();
        // Exactly one "C: " line, the EHLO; in the MAIL case, for example, no MAIL FROM may appear
        // in the trace.
        EXPECT_EQ(session.trace().text().count("C: "), 1) << session.trace().text().toStdString();
    }
}

// A peer that only waits never greets; with a 300ms stage deadline connect must fail as a Timeout
// at the Greeting stage rather than hang.
TEST(SmtpSessionScripted, AStalledGreetingHitsTheStageDeadline)
{
    ScriptedPeer peer("WAIT");
    SmtpSession session(options(300ms));
    const auto failure = failureOf<net::NetError>(session.connect(peer.host(), peer.port(), false));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), net::NetErrorKind::Timeout);
    EXPECT_EQ(failure->stage(), net::NetStage::Greeting);
}

TEST(SmtpSessionScripted, NothingSentBeforeTheTlsHandshakeSurvivesIt)
{
    // A man in the middle appends a reply and an extension list after the
    // server's "220"; the client must read neither as coming from the server.
    ScriptedPeer peer(QString::fromLatin1(kPlainStart) + R"(
        C: STARTTLS
        S: 220 go ahead
        R: 250-injected\r\n250 AUTH PLAIN\r\n
        TLS
        C: EHLO veltrano.local
        S: 250-peer
        S: 250 AUTH XOAUTH2
        C: AUTH XOAUTH2 dXNlcj1hbGljZQFhdXRoPUJlYXJlciB0b2sBAQ==
        S: 235 2.7.0 ok
    )");
    // The R: line writes raw bytes right after "220 go ahead", before the handshake; a client that
    // kept them would read "250-injected" as the reply to its next EHLO.
    SmtpSession session(options());
    test::runTask(session.connect(peer.host(), peer.port(), false));
    test::runTask(session.ehlo());
    // Before TLS the plain EHLO's list holds STARTTLS.
    EXPECT_TRUE(session.hasExtension(u"STARTTLS"));
    // startTls performs the handshake and then, as the script expects, a fresh EHLO over the
    // encrypted link.
    test::runTask(session.startTls());
    // Only the post-handshake list remains: neither the injected "AUTH PLAIN" nor the plain
    // "STARTTLS", and the "peer" first line is not counted as an extension.
    EXPECT_EQ(session.extensions(), QStringList{QStringLiteral("AUTH XOAUTH2")});
    SmtpSaslCommand command = sasl::xoauth2(QStringLiteral("alice"), QStringLiteral("tok"));
    // The script expects a single AUTH XOAUTH2 line carrying the initial response and answers 235,
    // which moves the session to Authenticated.
    test::runTask(session.authenticate(command));
    EXPECT_EQ(session.state(), SmtpSession::State::Authenticated);
    EXPECT_TRUE(peer.waitForFinished()) << peer.transcript().toStdString();
    EXPECT_EQ(peer.mismatches(), QStringList()) << peer.transcript().toStdString();
}

// LOGIN has two answers; the script challenges a third time, and the session must fail with that
// 334 reply instead of sending anything more.
TEST(SmtpSessionScripted, AServerThatKeepsChallengingGetsNoMoreAnswersThanTheMechanismHas)
{
    ScriptedPeer peer(R"(
        S: 220 ready
        C: EHLO veltrano.local
        S: 250 AUTH LOGIN
        C: AUTH LOGIN
        S: 334 VXNlcm5hbWU6
        C: YWxpY2U=
        S: 334 UGFzc3dvcmQ6
        C: c2VjcmV0
        S: 334 UGFzc3dvcmQ6
        WAIT
    )",
                      ScriptedPeerOptions::implicitTls());
    SmtpSession session(options());
    // true matches the peer's implicitTls option: TLS starts with the connection and no STARTTLS
    // is exchanged.
    test::runTask(session.connect(peer.host(), peer.port(), true));
    test::runTask(session.ehlo());
    SmtpSaslCommand login = sasl::login(QStringLiteral("alice"), QStringLiteral("secret"));
    const auto failure = failureOf<SmtpReplyError>(session.authenticate(login));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code(), 334);
    // Two answers sent, matching the two C: lines the script expects after AUTH LOGIN.
    EXPECT_EQ(login.answersSent(), 2);
    EXPECT_EQ(peer.mismatches(), QStringList()) << peer.transcript().toStdString();
    // The answers are in the trace only as "(redacted)".
    const QByteArray trace = session.trace().text();
    // Both answers appear only as redacted lines, and the first answer as the script expects it is
    // nowhere in the trace.
    EXPECT_EQ(trace.count("C: (redacted)\n"), 2) << trace.toStdString();
    EXPECT_FALSE(trace.contains("YWxpY2U=")) << trace.toStdString();
}

TEST(SmtpSessionScripted, AMalformedOrCutReplyFailsTheStep)
{
    struct Case {
        const char *name;
        const char *script;
        // Inspects the exception the connect step threw, since the two cases expect different
        // types.
        std::function<void(const std::exception_ptr &)> check;
    };
    // "mixed codes" follows a 220- continuation line with a final line of another code, a format
    // error; "closed mid-reply" closes the link after the continuation, a Closed NetError at the
    // Greeting stage.
    const Case cases[] = {
        {"mixed codes", "S: 220-peer\nS: 221 other\nWAIT",
         [](const std::exception_ptr &e) { EXPECT_THROW(std::rethrow_exception(e), SmtpFormatError); }},
        {"closed mid-reply", "S: 220-peer\nX",
         [](const std::exception_ptr &e) {
             // An exception of any other type escapes the lambda, and gtest reports it as an
             // uncaught exception.
             try {
                 std::rethrow_exception(e);
             } catch (const net::NetError &error) {
                 EXPECT_EQ(error.kind(), net::NetErrorKind::Closed);
                 EXPECT_EQ(error.stage(), net::NetStage::Greeting);
             }
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(QString::fromLatin1(c.script));
        SmtpSession session(options());
        std::exception_ptr failure;
        // The catch-all keeps whatever was thrown so that check can classify it.
        try {
            test::runTask(session.connect(peer.host(), peer.port(), false));
        } catch (...) {
            failure = std::current_exception();
        }
        ASSERT_TRUE(failure);
        c.check(failure);
        // Both a malformed and a cut reply leave the session closed.
        EXPECT_EQ(session.state(), SmtpSession::State::Closed);
    }
}

TEST(SmtpSessionScripted, AddressesThatCouldChangeACommandAreRefusedBeforeSending)
{
    // The script ends after EHLO, so any command the session sent would show up as a mismatch.
    ScriptedPeer peer(R"(
        S: 220 ready
        C: EHLO veltrano.local
        S: 250 8BITMIME
    )",
                      ScriptedPeerOptions::implicitTls());
    SmtpSession session(options());
    test::runTask(session.connect(peer.host(), peer.port(), true));
    test::runTask(session.ehlo());
    const QString ok = QStringLiteral("bob@example.test");
    // A CRLF that would smuggle in a second RCPT, a "> SIZE=1" that would add a MAIL parameter, an
    // empty address, and a non-ASCII one with no SMTPUTF8 offered.
    for (const QString &bad : {QStringLiteral("bob@example.test>\r\nRCPT TO:<eve@example.test"),
                               QStringLiteral("bob@example.test> SIZE=1"), QStringLiteral(""),
                               QStringLiteral("b\u00f6b@example.test")}) {
        SCOPED_TRACE(bad.toStdString());
        // Each bad address is tried as a recipient and then as the sender.
        EXPECT_THROW(test::runTask(session.sendMail(ok, {bad}, "x\r\n")), ArgumentError);
        EXPECT_THROW(test::runTask(session.sendMail(bad, {ok}, "x\r\n")), ArgumentError);
    }
    // An empty recipient list is refused as well.
    EXPECT_THROW(test::runTask(session.sendMail(ok, {}, "x\r\n")), ArgumentError);
    // Nothing went out, and the session is still usable.
    EXPECT_EQ(session.state(), SmtpSession::State::Ready);
    EXPECT_EQ(peer.mismatches(), QStringList()) << peer.transcript().toStdString();
}

// An implicit-TLS peer that greets and answers EHLO with `extensions`.
QString greeted(const QString &extensions)
{
    // For example greeted("8BITMIME") gives four script lines ending "S: 250 8BITMIME"; the
    // "250-peer" line makes the EHLO reply multiline.
    return QStringLiteral("S: 220 ready\nC: EHLO veltrano.local\nS: 250-peer\nS: 250 %1\n").arg(extensions);
}

// Connects with implicit TLS, so the peer must be built with ScriptedPeerOptions::implicitTls().
// The unique_ptr lets a test destroy the session while a call is pending.
std::unique_ptr<SmtpSession> openedOn(const ScriptedPeer &peer, SmtpSessionOptions o = options())
{
    auto session = std::make_unique<SmtpSession>(o);
    test::runTask(session->connect(peer.host(), peer.port(), true));
    test::runTask(session->ehlo());
    return session;
}

const QString kFrom = QStringLiteral("alice@example.test");
const QStringList kTo = {QStringLiteral("bob@example.test")};
// 1,048,576 bytes, used to size the 8 MiB message below.
constexpr qint64 kMiB = 1024 * 1024;

TEST(SmtpSessionScripted, EightBitMailGoesOnlyToAServerThatTakesIt)
{
    // The subject and body hold bytes above 0x7F, which make this 8-bit mail.
    const QByteArray eightBit = "Subject: caf\xc3\xa9\r\n\r\nna\xc3\xafve\r\n";
    {
        SCOPED_TRACE("with 8BITMIME");
        // With 8BITMIME offered, MAIL FROM carries BODY=8BITMIME and the lines go out unchanged,
        // followed by the lone dot.
        ScriptedPeer peer(greeted("8BITMIME") + R"(
            C: MAIL FROM:<alice@example.test> BODY=8BITMIME
            S: 250 ok
            C: RCPT TO:<bob@example.test>
            S: 250 ok
            C: DATA
            S: 354 go ahead
            C: Subject: café
            C:
            C: naïve
            C: .
            S: 250 queued
        )",
                          ScriptedPeerOptions::implicitTls());
        auto session = openedOn(peer);
        test::runTask(session->sendMail(kFrom, kTo, eightBit));
        EXPECT_TRUE(peer.waitForFinished()) << peer.transcript().toStdString();
        EXPECT_EQ(peer.mismatches(), QStringList()) << peer.transcript().toStdString();
    }
    {
        SCOPED_TRACE("without 8BITMIME");
        // The peer offers only SIZE; the script ends after EHLO.
        ScriptedPeer peer(greeted("SIZE 1000000"), ScriptedPeerOptions::implicitTls());
        auto session = openedOn(peer);
        // The send is refused before MAIL FROM: the trace holds only the EHLO line and the session
        // stays Ready.
        EXPECT_THROW(test::runTask(session->sendMail(kFrom, kTo, eightBit)), ArgumentError);
        EXPECT_EQ(session->trace().text().count("C: "), 1) << session->trace().text().toStdString();
        EXPECT_EQ(session->state(), SmtpSession::State::Ready);
    }
}

TEST(SmtpSessionScripted, DestroyingTheSessionMidCallFailsTheCall)
{
    // 8 MiB plus a header, far more than one write can hand to a peer that reads nothing.
    const QByteArray large = QByteArray("Subject: big\r\n\r\n") + QByteArray(8 * kMiB, 'x');
    struct Case {
        const char *name;
        QString afterData; // the script after the envelope
        QByteArray message;
        bool untilPeerWaits; // a pending read: the peer has the command and says nothing
    };
    // "during a read": the peer takes MAIL FROM and never replies. "during a write": the peer
    // accepts DATA and then stops reading.
    const Case cases[] = {
        {"during a read", "C: MAIL FROM:<alice@example.test>\nWAIT\n", "Subject: x\r\n\r\nx\r\n", true},
        // The peer reads nothing of the message, so it stays in our buffers.
        {"during a write",
         "C: MAIL FROM:<alice@example.test>\nS: 250 ok\nC: RCPT TO:<bob@example.test>\nS: 250 ok\n"
         "C: DATA\nS: 354 go ahead\nPACE 0\n",
         large, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(greeted("8BITMIME") + c.afterData, ScriptedPeerOptions::implicitTls());
        auto session = openedOn(peer);
        // The task is kept but not awaited, while waitUntil lets the exchange advance to the
        // chosen point.
        QCoro::Task<void> pending = session->sendMail(kFrom, kTo, c.message);
        if (c.untilPeerWaits)
            ASSERT_TRUE(test::waitUntil([&] { return peer.paused(); }));
        else
            // The message is traced as it starts to go out.
            ASSERT_TRUE(test::waitUntil([&] { return session->trace().text().endsWith("C: .\n"); }));
        // Destroying the session mid-call: the pending task must then end with a Closed NetError
        // rather than hang.
        session.reset();
        // The task is moved into failureOf, which runs it to its end after the session is gone.
        const auto failure = failureOf<net::NetError>(std::move(pending));
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind(), net::NetErrorKind::Closed);
    }
}

TEST(SmtpSessionScripted, ALargeMessageOutlastsTheDataIdleLimitOnlyWhileItProgresses)
{
    // A slow steady reader takes longer than the idle limit in all; a peer
    // that stops reading stalls the data.
    const QByteArray message = test::largeMessage();
    const QString envelope = QStringLiteral("C: MAIL FROM:<alice@example.test>\nS: 250 ok\n"
                                            "C: RCPT TO:<bob@example.test>\nS: 250 ok\nC: DATA\nS: 354 go ahead\n");
    struct Case {
        const char *name;
        QString script;
        bool passes;
    };
    // SKIP expects the message plus 3 bytes for the closing ".\r\n", so a 10-byte message would
    // give "SKIP 13". The stopping reader has PACE 0 after DATA and never reaches a final reply.
    const Case cases[] = {
        {"a slow steady reader",
         greeted("8BITMIME") + QString::fromLatin1(test::kSlowSteadyReader) + envelope +
             QStringLiteral("SKIP %1\nS: 250 queued\n").arg(message.size() + 3),
         true},
        {"a reader that stops", greeted("8BITMIME") + envelope + "PACE 0\n", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(c.script, ScriptedPeerOptions::implicitTls());
        SmtpSessionOptions o = options();
        // The data deadline is set to the large-transfer idle limit, so the steady case passes
        // only if the deadline allows for continuing progress rather than capping the whole
        // transfer.
        o.dataTimeout = test::kLargeTransferIdleLimit;
        o.traceBytes = 0;
        auto session = openedOn(peer, o);
        QElapsedTimer elapsed;
        elapsed.start();
        if (c.passes) {
            // A 60s ceiling on the run, well above the planned slow pace.
            test::runTask(session->sendMail(kFrom, kTo, message), 60s);
            // Over a second shows the peer actually read at its slow pace, so the test covered a
            // long transfer.
            EXPECT_GT(elapsed.elapsed(), 1000) << "the peer read faster than planned";
            EXPECT_TRUE(peer.waitForFinished()) << peer.transcript().toStdString();
            EXPECT_EQ(peer.mismatches(), QStringList()) << peer.transcript().toStdString();
            continue;
        }
        // The stalled reader must end the send with a Timeout, after at least a second, and leave
        // the session closed.
        const auto failure = failureOf<net::NetError>(session->sendMail(kFrom, kTo, message));
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind(), net::NetErrorKind::Timeout);
        EXPECT_GE(elapsed.elapsed(), 1000);
        EXPECT_EQ(session->state(), SmtpSession::State::Closed);
    }
}

} // namespace
} // namespace veltrano::smtp
