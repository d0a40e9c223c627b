// Yahoo's OAUTHBEARER payload and its SMTP command, against scripted peers
// and the SMTP test server.

#include "mail/mail_failure.h"
#include "mail/smtp/smtp_session.h"
#include "mail/yahoo_sasl.h"
#include "support/async_test.h"
#include "support/qt_printers.h"
#include "support/scripted_peer.h"
#include "support/smtp_server.h"
#include "support/test_certificates.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace veltrano {
namespace {

using test::ScriptedPeer;

// The exact sentence that both yahooBearerPayload and the YahooSmtpBearerCommand constructor throw
// for credentials they refuse; both loops below compare against it word for word.
const QString kInvalidYahoo = QStringLiteral("Yahoo returned invalid mail credentials.");

// Builds the expected payload by hand: the header "n,a=<user>," then "auth=Bearer <token>" framed
// by 0x01 bytes and closed by two of them, all base64-encoded; the user is passed already escaped,
// so each test spells out the escaped form itself.
QByteArray bearer(const QByteArray &user, const QByteArray &token)
{
    // The literal is split after "\x01" because a hex escape would otherwise swallow the following
    // "a", itself a hex digit, into a single character.
    return ("n,a=" + user + ",\x01" "auth=Bearer " + token + "\x01\x01").toBase64();
}

// The MailFailure sentence a call fails with (empty when it succeeds); the
// failure must not be transient.
template <typename F> QString mailFailureOf(F &&f)
{
    try {
        f();
    } catch (const MailFailure &failure) {
        // EXPECT_FALSE records the failure but still returns the message, so the caller's
        // comparison runs as well.
        EXPECT_FALSE(failure.transient());
        return failure.message();
    }
    // On success the empty string is returned, so the caller's EXPECT_EQ against kInvalidYahoo
    // fails and shows an empty value instead of the test stopping.
    return QString();
}

TEST(YahooBearerPayload, EscapesTheUserNameEqualsSignFirst)
{
    // A plain address passes through unchanged and only gains the framing.
    EXPECT_EQ(yahooBearerPayload(QStringLiteral("alice@yahoo.com"), QStringLiteral("tok")),
              QString::fromLatin1(bearer("alice@yahoo.com", "tok")));
    // "=" becomes "=3D" and then "," becomes "=2C"; the "=" written for the
    // comma is not escaped again.
    EXPECT_EQ(yahooBearerPayload(QStringLiteral("a=b,c"), QStringLiteral("tok")),
              QString::fromLatin1(bearer("a=3Db=2Cc", "tok")));
    // A non-ASCII user name is written as UTF-8, so "ü" becomes the two bytes C3 BC inside the
    // header.
    EXPECT_EQ(yahooBearerPayload(QStringLiteral("j\u00fcrgen"), QStringLiteral("t")),
              QString::fromLatin1(bearer("j\xc3\xbcrgen", "t")));
}

TEST(YahooBearerPayload, RefusesEmptyOrControlCharacterCredentials)
{
    const QString ok = QStringLiteral("ok");
    // Each row spoils one field: an empty user, an empty token, the 0x01 separator byte in the
    // user, DEL in the token, and a CR LF in the token that would split the line and start a
    // second command.
    for (const auto &[user, token] : std::initializer_list<std::pair<QString, QString>>{
             {QString(), ok}, {ok, QString()}, {QStringLiteral("a\x01"), ok}, {ok, QStringLiteral("t\x7f")},
             {ok, QStringLiteral("t\r\nAUTH PLAIN")}}) {
        // Prints user|token so that a failing row can be told apart.
        SCOPED_TRACE((user + QLatin1Char('|') + token).toStdString());
        EXPECT_EQ(mailFailureOf([&] { yahooBearerPayload(user, token); }), kInvalidYahoo);
        EXPECT_EQ(mailFailureOf([&] { YahooSmtpBearerCommand(user, token); }), kInvalidYahoo);
    }
}

// --- SMTP -------------------------------------------------------------------

smtp::SmtpSessionOptions smtpOptions(QSslConfiguration tls = test::TestCertificates::instance().clientConfiguration())
{
    smtp::SmtpSessionOptions options;
    options.tls = std::move(tls);
    return options;
}

TEST(YahooSmtpBearerCommand, AnswersAtMostTwoChallengesAndThePayloadOnce)
{
    const QString payload = QString::fromLatin1(bearer("alice", "tok"));
    const QString error = QString::fromLatin1(QByteArray(R"({"status":"invalid_token"})").toBase64());
    struct Case {
        const char *name;
        QString exchange; // after "C: AUTH OAUTHBEARER"
        int answers;
        int code; // 0: signed in
    };
    // Traced: "accepted" sends the payload once and gets 235, so code stays 0; "error challenge"
    // sends the payload, answers the error challenge with AQ== and gets 535, so there are 2
    // answers; "third challenge" gets no third answer and the 334 is surfaced as the failure code;
    // "refused at once" gets 535 before any challenge, so there are 0 answers.
    const Case cases[] = {
        {"accepted", "S: 334 \nC: " + payload + "\nS: 235 2.7.0 ok", 1, 0},
        {"error challenge", "S: 334 \nC: " + payload + "\nS: 334 " + error + "\nC: AQ==\nS: 535 5.7.8 no", 2, 535},
        {"third challenge", "S: 334 \nC: " + payload + "\nS: 334 " + error + "\nC: AQ==\nS: 334 again\nWAIT", 2, 334},
        {"refused at once", "S: 535 5.7.8 no", 0, 535},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The server advertises OAUTHBEARER and the client sends AUTH with no initial response;
        // the payload only follows the empty 334.
        ScriptedPeer peer("S: 220 ready\nC: EHLO veltrano.local\nS: 250 AUTH OAUTHBEARER\nC: AUTH OAUTHBEARER\n"
                              + c.exchange,
                          {.transport = test::ScriptedPeerOptions::Transport::ImplicitTls});
        smtp::SmtpSession session(smtpOptions());
        // The third argument is true to match the peer's implicit TLS transport.
        test::runTask(session.connect(peer.host(), peer.port(), true));
        test::runTask(session.ehlo());
        YahooSmtpBearerCommand command(QStringLiteral("alice"), QStringLiteral("tok"));
        int code = 0;
        try {
            test::runTask(session.authenticate(command));
        } catch (const smtp::SmtpReplyError &failure) {
            code = failure.code();
        }
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(command.answersSent(), c.answers);
        // An empty mismatch list means the client sent exactly the scripted lines; the full
        // transcript is printed when it does not.
        EXPECT_EQ(peer.mismatches(), QStringList()) << peer.transcript().toStdString();
        const QByteArray trace = session.trace().text();
        // The session trace keeps the AUTH line marked as redacted and never records the base64
        // payload.
        EXPECT_TRUE(trace.contains("C: AUTH OAUTHBEARER (redacted)\n")) << trace.toStdString();
        EXPECT_FALSE(trace.contains(payload.toLatin1())) << trace.toStdString();
    }
}

TEST(YahooSmtpBearerCommand, SignsInToARealServerOverBothTlsModes)
{
    // Without the Python server this test is skipped rather than failed.
    if (!test::SmtpServer::isInstalled())
        GTEST_SKIP() << "/usr/bin/python3 with aiosmtpd (python3-aiosmtpd) is not installed";
    test::SmtpServer server;
    // Every combination of the two TLS modes and the two tokens runs against the same server; the
    // test expects it to accept only "token-alice".
    for (const bool implicit : {false, true}) {
        for (const QString token : {"token-alice", "expired"}) {
            SCOPED_TRACE((implicit ? "implicit TLS " : "STARTTLS ") + token.toStdString());
            // Clears earlier rounds so that authAttempts only holds this session's attempt.
            server.clearRecords();
            smtp::SmtpSession session(smtpOptions(server.clientTls()));
            test::runTask(session.connect(server.host(), implicit ? server.implicitTlsPort() : server.startTlsPort(),
                                          implicit));
            test::runTask(session.ehlo());
            // On the plain port the connection is upgraded before AUTH; the implicit port is
            // already encrypted.
            if (!implicit)
                test::runTask(session.startTls());
            YahooSmtpBearerCommand command(QStringLiteral("alice"), token);
            const bool accepted = token == QLatin1String("token-alice");
            if (accepted) {
                test::runTask(session.authenticate(command));
            } else {
                EXPECT_THROW(test::runTask(session.authenticate(command)), smtp::SmtpReplyError);
            }
            const auto attempts = server.authAttempts();
            ASSERT_EQ(attempts.size(), 1);
            EXPECT_EQ(attempts[0].mechanism, QStringLiteral("OAUTHBEARER"));
            EXPECT_EQ(attempts[0].success, accepted);
            // The command waits for the server's challenge and never sends the payload on the AUTH
            // line itself.
            EXPECT_EQ(attempts[0].initialResponse, false);
            // The error challenge is answered once, with 0x01.
            EXPECT_EQ(attempts[0].errorAnswer, accepted ? std::nullopt : std::optional(QStringLiteral("AQ==")));
        }
    }
}

} // namespace
} // namespace veltrano
