// Yahoo's SASL sign-ins: the OAUTHBEARER payload, the SMTP command against
// scripted peers and the SMTP test server, and the IMAP sign-ins against
// scripted peers and Dovecot.

#include "diagnostics/diagnostic_log.h"
#include "mail/imap/imap_error.h"
#include "domain/mail_failure.h"
#include "mail/smtp/smtp_session.h"
#include "mail/sasl/yahoo_imap_sasl.h"
#include "mail/sasl/yahoo_sasl.h"
#include "support/required_rig.h"
#include "support/async_test.h"
#include "support/dovecot_server.h"
#include "support/qt_printers.h"
#include "support/scripted_peer.h"
#include "support/smtp_server.h"
#include "support/test_certificates.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace veltrano {
namespace {

using test::ScriptedPeer;

// The sentence that a refused Yahoo credential produces, from both the payload builder and the
// SMTP command.
const QString kInvalidYahoo = QStringLiteral("Yahoo returned invalid mail credentials.");

QByteArray bearer(const QByteArray &user, const QByteArray &token)
{
    // Builds the expected OAUTHBEARER initial response and base64-encodes it. It is the GS2 header
    // naming the user, then the auth=Bearer field; fields are separated by a 0x01 byte and the
    // response ends with two. Callers pass the user already escaped and UTF-8 encoded.
    return ("n,a=" + user + ",\x01" "auth=Bearer " + token + "\x01\x01").toBase64();
}

// The MailFailure sentence a call fails with (empty when it succeeds); the
// failure must not be transient.
template <typename F> QString mailFailureOf(F &&f)
{
    // Only MailFailure is caught here; any other exception type reaches the test and fails it.
    try {
        f();
    } catch (const MailFailure &failure) {
        // Each caught failure is also checked to be non-transient.
        EXPECT_FALSE(failure.transient());
        return failure.message();
    }
    return QString();
}

TEST(YahooBearerPayload, EscapesTheUserNameEqualsSignFirst)
{
    EXPECT_EQ(yahooBearerPayload(QStringLiteral("alice@yahoo.com"), QStringLiteral("tok")),
              QString::fromLatin1(bearer("alice@yahoo.com", "tok")));
    // "=" becomes "=3D" and then "," becomes "=2C"; the "=" written for the
    // comma is not escaped again.
    EXPECT_EQ(yahooBearerPayload(QStringLiteral("a=b,c"), QStringLiteral("tok")),
              QString::fromLatin1(bearer("a=3Db=2Cc", "tok")));
    // A non-ASCII user name is encoded as UTF-8 before base64, so the u-umlaut becomes the two
    // bytes shown.
    EXPECT_EQ(yahooBearerPayload(QStringLiteral("j\u00fcrgen"), QStringLiteral("t")),
              QString::fromLatin1(bearer("j\xc3\xbcrgen", "t")));
}

TEST(YahooBearerPayload, RefusesEmptyOrControlCharacterCredentials)
{
    const QString ok = QStringLiteral("ok");
    // An empty user or token, a 0x01 or 0x7f control byte, and a CR LF that would begin a new SMTP
    // command must all be refused. The refusal is checked for both the payload builder and the
    // command's constructor.
    for (const auto &[user, token] : std::initializer_list<std::pair<QString, QString>>{
             {QString(), ok}, {ok, QString()}, {QStringLiteral("a\x01"), ok}, {ok, QStringLiteral("t\x7f")},
             {ok, QStringLiteral("t\r\nAUTH PLAIN")}}) {
        SCOPED_TRACE((user + QLatin1Char('|') + token).toStdString());
        // Named references: clang 14 captures no structured binding.
        const QString &u = user, &t = token;
        EXPECT_EQ(mailFailureOf([&] { yahooBearerPayload(u, t); }), kInvalidYahoo);
        EXPECT_EQ(mailFailureOf([&] { YahooSmtpBearerCommand(u, t); }), kInvalidYahoo);
    }
}

// --- SMTP -------------------------------------------------------------------

smtp::SmtpSessionOptions smtpOptions(QSslConfiguration tls = test::TestCertificates::instance().clientConfiguration())
{
    // Session options carrying the given TLS configuration, which defaults to the test certificate
    // set's client configuration.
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
    // Each exchange continues the shared script prefix. answers counts client responses: the
    // payload after an empty 334 challenge, then a single 0x01 (AQ==) to an error challenge. A
    // third 334 gets no answer; the script waits, and that 334 comes back as the reply error's
    // code. A code of 0 means authenticate returned normally.
    const Case cases[] = {
        {"accepted", "S: 334 \nC: " + payload + "\nS: 235 2.7.0 ok", 1, 0},
        {"error challenge", "S: 334 \nC: " + payload + "\nS: 334 " + error + "\nC: AQ==\nS: 535 5.7.8 no", 2, 535},
        {"third challenge", "S: 334 \nC: " + payload + "\nS: 334 " + error + "\nC: AQ==\nS: 334 again\nWAIT", 2, 334},
        {"refused at once", "S: 535 5.7.8 no", 0, 535},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer("S: 220 ready\nC: EHLO veltrano.local\nS: 250 AUTH OAUTHBEARER\nC: AUTH OAUTHBEARER\n"
                              + c.exchange,
                          test::ScriptedPeerOptions::implicitTls());
        smtp::SmtpSession session(smtpOptions());
        // The third argument asks for implicit TLS, matching the scripted peer's option.
        test::runTask(session.connect(peer.host(), peer.port(), true));
        test::runTask(session.ehlo());
        YahooSmtpBearerCommand command(QStringLiteral("alice"), QStringLiteral("tok"));
        int code = 0;
        try {
            // A refusing reply arrives as SmtpReplyError and its code is recorded; code stays 0 on
            // success.
            test::runTask(session.authenticate(command));
        } catch (const smtp::SmtpReplyError &failure) {
            code = failure.code();
        }
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(command.answersSent(), c.answers);
        EXPECT_EQ(peer.mismatches(), QStringList()) << peer.transcript().toStdString();
        const QByteArray trace = session.trace().text();
        // The trace keeps the command name with its argument redacted, and the base64 payload must
        // never appear in it.
        EXPECT_TRUE(trace.contains("C: AUTH OAUTHBEARER (redacted)\n")) << trace.toStdString();
        EXPECT_FALSE(trace.contains(payload.toLatin1())) << trace.toStdString();
    }
}

TEST(YahooSmtpBearerCommand, SignsInToARealServerOverBothTlsModes)
{
    // This test needs the local python3 aiosmtpd server; the macro deals with its absence and
    // carries the given message.
    VELTRANO_REQUIRE_RIG(test::SmtpServer::isInstalled(), "/usr/bin/python3 with aiosmtpd (python3-aiosmtpd) is not installed");
    test::SmtpServer server;
    for (const bool implicit : {false, true}) {
        // Each TLS mode is tried with the token expected to succeed and with one expected to be
        // refused.
        for (const QString token : {"token-alice", "expired"}) {
            SCOPED_TRACE((implicit ? "implicit TLS " : "STARTTLS ") + token.toStdString());
            // Records are cleared each round, so authAttempts holds exactly this round's single
            // attempt.
            server.clearRecords();
            smtp::SmtpSession session(smtpOptions(server.clientTls()));
            test::runTask(session.connect(server.host(), implicit ? server.implicitTlsPort() : server.startTlsPort(),
                                          implicit));
            test::runTask(session.ehlo());
            // In STARTTLS mode the connection starts in plain text and is upgraded after EHLO,
            // before any credential is sent.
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
            // The payload follows the server's first challenge instead of riding on the AUTH line
            // as an initial response.
            EXPECT_EQ(attempts[0].initialResponse, false);
            // The error challenge is answered once, with 0x01.
            EXPECT_EQ(attempts[0].errorAnswer, accepted ? std::nullopt : std::optional(QStringLiteral("AQ==")));
        }
    }
}

// --- IMAP -------------------------------------------------------------------

class YahooImapTest : public ::testing::Test {
protected:
    // Sends the diagnostics log to a fresh temporary folder, so each test reads only its own
    // events.
    void SetUp() override
    {
        ASSERT_TRUE(_dir.isValid());
        DiagnosticLog::setSupportFolder(_dir.path());
    }
    void TearDown() override
    {
        // Flushes pending log writes before detaching the folder, which is removed along with the
        // fixture.
        test::runTask(DiagnosticLog::flush());
        DiagnosticLog::setSupportFolder(QString());
    }

    // Opens a new IMAP session over implicit TLS to a scripted peer using the test certificates'
    // client configuration; signing in is left to the caller.
    static std::unique_ptr<imap::ImapSession> connectedTo(const ScriptedPeer &peer)
    {
        imap::SessionOptions options;
        options.tls = test::TestCertificates::instance().clientConfiguration();
        auto session = std::make_unique<imap::ImapSession>(options);
        test::runTask(session->connect(peer.host(), peer.port(), true));
        return session;
    }

    QByteArray events()
    {
        test::runTask(DiagnosticLog::flush());
        QFile file(DiagnosticLog::logFilePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    QTemporaryDir _dir;
};


TEST_F(YahooImapTest, PasswordSignInUsesPlainWhenOfferedElseLogin)
{
    // The SASL PLAIN response is a NUL, the user, a NUL and the password. The explicit length of
    // 13 is needed because the literal holds NUL bytes, where a char-pointer constructor would
    // stop.
    const QString plain = QString::fromLatin1(QByteArray("\0alice\0secret", 13).toBase64());
    struct Case {
        const char *name;
        QString capabilities;
        QString exchange;
        const char *method;
    };
    // With SASL-IR the response goes on the AUTHENTICATE line; without it, the response follows
    // the server's '+'. A server that lists no AUTH=PLAIN gets LOGIN with the user and password
    // quoted.
    const Case cases[] = {
        {"PLAIN with SASL-IR", "IMAP4rev1 SASL-IR AUTH=PLAIN", "C: A0002 AUTHENTICATE PLAIN " + plain, "sasl_plain"},
        {"PLAIN after the first +", "IMAP4rev1 AUTH=PLAIN", "C: A0002 AUTHENTICATE PLAIN\nS: +\nC: " + plain,
         "sasl_plain"},
        {"LOGIN", "IMAP4rev1 AUTH=XOAUTH2", R"(C: A0002 LOGIN "alice" "secret")", "login"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer("S: * OK ready\nC: A0001 CAPABILITY\nS: * CAPABILITY " + c.capabilities
                              + "\nS: A0001 OK done\n" + c.exchange + "\nS: A0002 OK [CAPABILITY IMAP4rev1 IDLE] in",
                          test::ScriptedPeerOptions::implicitTls());
        auto session = connectedTo(peer);
        test::runTask(authenticateYahooPassword(*session, QStringLiteral("alice"), QStringLiteral("secret")));
        EXPECT_TRUE(session->isSignedIn());
        // The capability list from the OK response code replaces the one read before sign-in, with
        // its names upper-cased.
        EXPECT_EQ(session->capabilities(), QStringList({"IMAP4REV1", "IDLE"}));
        EXPECT_EQ(peer.mismatches(), QStringList()) << peer.transcript().toStdString();
        EXPECT_FALSE(session->trace().text().contains(plain.toLatin1()));
        const QByteArray log = events();
        EXPECT_TRUE(log.contains("\"event\":\"imap_password_method\"")) << log.toStdString();
        // The chosen method is logged under the imap_password_method event in its failureType
        // field, for example sasl_plain or login.
        EXPECT_TRUE(log.contains("\"failureType\":\"" + QByteArray(c.method) + '"')) << log.toStdString();
    }
}

TEST_F(YahooImapTest, APasswordWithALineBreakIsRefusedWithoutContactingTheServer)
{
    // The peer only greets, so any command the client sent would appear as a mismatch.
    ScriptedPeer peer("S: * OK ready", test::ScriptedPeerOptions::implicitTls());
    auto session = connectedTo(peer);
    // CR LF, a lone LF and a NUL in the password, and a CR in the user name, are all refused
    // locally with the same sentence.
    for (const QString &password : {QStringLiteral("pass\r\nA1 LOGOUT"), QStringLiteral("pass\n"),
                                    QStringLiteral("pa") + QChar(0) + QStringLiteral("ss")}) {
        EXPECT_EQ(mailFailureOf([&] {
                      test::runTask(authenticateYahooPassword(*session, QStringLiteral("alice"), password));
                  }),
                  QStringLiteral("The mail credentials contain invalid characters."));
    }
    EXPECT_EQ(mailFailureOf([&] {
                  test::runTask(authenticateYahooPassword(*session, QStringLiteral("al\rice"), QStringLiteral("p")));
              }),
              QStringLiteral("The mail credentials contain invalid characters."));
    // No client line in the trace and an empty log show that nothing was sent and no method was
    // chosen.
    EXPECT_FALSE(session->trace().text().contains("C: ")) << session->trace().text().toStdString();
    EXPECT_EQ(peer.mismatches(), QStringList()) << peer.transcript().toStdString();
    EXPECT_TRUE(events().isEmpty());
}

TEST_F(YahooImapTest, BearerSignInSendsThePayloadOnceAndAnswersTheErrorChallengeOnce)
{
    const QString payload = QString::fromLatin1(bearer("alice", "tok"));
    // Base64 of a JSON status object, the form an OAUTHBEARER error challenge takes.
    const QString error = QString::fromLatin1(QByteArray(R"({"status":"invalid_token"})").toBase64());
    struct Case {
        const char *name;
        QString capabilities;
        QString exchange;
        bool signedIn;
    };
    // As with SMTP, the payload goes on the command line with SASL-IR, or after the first '+'
    // without it. An error challenge is answered once with AQ==. A second challenge is cancelled
    // with '*', and the server then replies BAD.
    const Case cases[] = {
        {"SASL-IR, accepted without any continuation", "SASL-IR AUTH=OAUTHBEARER",
         "C: A0002 AUTHENTICATE OAUTHBEARER " + payload + "\nS: A0002 OK [CAPABILITY IMAP4rev1 IDLE] in", true},
        {"payload after the first +", "AUTH=OAUTHBEARER",
         "C: A0002 AUTHENTICATE OAUTHBEARER\nS: +\nC: " + payload + "\nS: A0002 OK [CAPABILITY IMAP4rev1 IDLE] in",
         true},
        {"error challenge", "SASL-IR AUTH=OAUTHBEARER",
         "C: A0002 AUTHENTICATE OAUTHBEARER " + payload + "\nS: + " + error
             + "\nC: AQ==\nS: A0002 NO [AUTHENTICATIONFAILED] invalid",
         false},
        {"a further challenge is cancelled", "SASL-IR AUTH=OAUTHBEARER",
         "C: A0002 AUTHENTICATE OAUTHBEARER " + payload + "\nS: + " + error + "\nC: AQ==\nS: + " + error
             + "\nC: *\nS: A0002 BAD cancelled",
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer("S: * OK ready\nC: A0001 CAPABILITY\nS: * CAPABILITY IMAP4rev1 " + c.capabilities
                              + "\nS: A0001 OK done\n" + c.exchange,
                          test::ScriptedPeerOptions::implicitTls());
        auto session = connectedTo(peer);
        auto signIn = authenticateYahooImap(*session, QStringLiteral("alice"), QStringLiteral("tok"));
        if (c.signedIn) {
            test::runTask(std::move(signIn));
            EXPECT_EQ(session->capabilities(), QStringList({"IMAP4REV1", "IDLE"}));
        } else {
            // Both refusals, NO and BAD, surface as ImapProtocolError and leave the session signed
            // out.
            EXPECT_THROW(test::runTask(std::move(signIn)), imap::ImapProtocolError);
        }
        EXPECT_EQ(session->isSignedIn(), c.signedIn);
        EXPECT_EQ(peer.mismatches(), QStringList()) << peer.transcript().toStdString();
        EXPECT_TRUE(session->trace().text().contains("AUTHENTICATE OAUTHBEARER (redacted)"));
        EXPECT_FALSE(session->trace().text().contains(payload.toLatin1()));
    }
}

TEST_F(YahooImapTest, BearerSignInNeedsTheServersOAuthBearerAndValidCredentials)
{
    // The script holds two CAPABILITY exchanges, one per sign-in call. The first list lacks
    // AUTH=OAUTHBEARER, so the first call is refused for that. The second list offers it, so the
    // second call is refused for its empty token.
    ScriptedPeer peer(R"(
        S: * OK ready
        C: A0001 CAPABILITY
        S: * CAPABILITY IMAP4rev1 AUTH=PLAIN
        S: A0001 OK done
        C: A0002 CAPABILITY
        S: * CAPABILITY IMAP4rev1 AUTH=OAUTHBEARER
        S: A0002 OK done
    )",
                      test::ScriptedPeerOptions::implicitTls());
    auto session = connectedTo(peer);
    EXPECT_EQ(mailFailureOf([&] {
                  test::runTask(authenticateYahooImap(*session, QStringLiteral("alice"), QStringLiteral("tok")));
              }),
              QStringLiteral("This Yahoo server does not offer OAuth mail access."));
    EXPECT_EQ(mailFailureOf([&] {
                  test::runTask(authenticateYahooImap(*session, QStringLiteral("alice"), QString()));
              }),
              kInvalidYahoo);
    EXPECT_FALSE(session->isSignedIn());
    EXPECT_EQ(peer.mismatches(), QStringList()) << peer.transcript().toStdString();
}

TEST_F(YahooImapTest, SignsInToARealServer)
{
    VELTRANO_REQUIRE_RIG(test::DovecotServer::isInstalled(), "dovecot is not installed");
    test::DovecotServer::Options options;
    options.address = QStringLiteral("127.0.0.2"); // a remote client to Dovecot
    options.oauth = true;
    test::DovecotServer server(options);
    // Registers the token that the OAUTHBEARER case expects to succeed for this user.
    server.acceptToken(QStringLiteral("token-alice"), QStringLiteral("alice"));
    struct Case {
        const char *name;
        bool bearer;
        QString secret;
        bool accepted;
    };
    const Case cases[] = {
        {"PLAIN", false, QStringLiteral("secret"), true},
        {"PLAIN refused", false, QStringLiteral("wrong"), false},
        {"OAUTHBEARER", true, QStringLiteral("token-alice"), true},
        {"OAUTHBEARER refused", true, QStringLiteral("expired"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        imap::SessionOptions sessionOptions;
        sessionOptions.tls = server.clientTls();
        imap::ImapSession session(sessionOptions);
        test::runTask(session.connect(server.host(), server.implicitTlsPort(), true));
        // Both helpers return a task that runTask drives to completion below, with or without an
        // expected exception.
        auto signIn = c.bearer ? authenticateYahooImap(session, QStringLiteral("alice"), c.secret)
                               : authenticateYahooPassword(session, QStringLiteral("alice"), c.secret);
        if (c.accepted) {
            test::runTask(std::move(signIn));
            // Selecting INBOX shows that the signed-in session can actually use the mailbox.
            test::runTask(session.select(QStringLiteral("INBOX")));
        } else {
            EXPECT_THROW(test::runTask(std::move(signIn)), imap::ImapProtocolError);
        }
        EXPECT_EQ(session.isSignedIn(), c.accepted);
        // Neither the password nor the token may reach the session trace.
        EXPECT_FALSE(session.trace().text().contains(c.secret.toUtf8()));
    }
    // At least one password sign-in against the real server used SASL PLAIN, as its log event
    // records.
    EXPECT_TRUE(events().contains("\"failureType\":\"sasl_plain\""));
}

} // namespace
} // namespace veltrano
