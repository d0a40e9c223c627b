// The SMTP client against a real server (aiosmtpd, tests/support/smtp_server.h)
// over STARTTLS and implicit TLS.

#include "mail/smtp/smtp_auth_commands.h"
#include "mail/smtp/smtp_session.h"
#include "support/required_rig.h"
#include "support/async_test.h"
#include "support/qt_printers.h"
#include "support/failure_of.h"
#include "support/smtp_server.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace std::chrono_literals;

namespace veltrano::smtp {
namespace {

using test::SmtpServer;
using test::failureOf;

// STARTTLS upgrades on the plain port; ImplicitTls uses TLS from the first byte on its own port.
enum class Mode { StartTls, ImplicitTls };

// Label used in SCOPED_TRACE so a failure names its mode.
const char *modeName(Mode mode) { return mode == Mode::StartTls ? "STARTTLS" : "implicit TLS"; }

// One server is shared by the whole suite, and each test starts by clearing its records.
class SmtpSessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // When the server is not installed, server stays null and SetUp's rig check sees that.
        if (SmtpServer::isInstalled())
            server = new SmtpServer();
    }
    static void TearDownTestSuite()
    {
        // Deleting a null pointer does nothing, so a suite that never started a server tears down
        // too; resetting it to null keeps a later suite setup from seeing a stale pointer.
        delete server;
        server = nullptr;
    }
    void SetUp() override
    {
        VELTRANO_REQUIRE_RIG(server, "/usr/bin/python3 with aiosmtpd (python3-aiosmtpd) is not installed");
        // Clearing the records means the attempt and message counts checked below reflect only
        // this test.
        server->clearRecords();
    }

    // The default 60s data deadline stays out of the way; the deadline test passes 400ms.
    static std::unique_ptr<SmtpSession> session(std::chrono::milliseconds dataTimeout = 60s)
    {
        SmtpSessionOptions options;
        options.tls = server->clientTls();
        options.dataTimeout = dataTimeout;
        return std::make_unique<SmtpSession>(options);
    }

    // Connected, greeted, EHLO done and, for STARTTLS, upgraded.
    static QCoro::Task<void> open(SmtpSession &session, Mode mode)
    {
        // The mode picks both the port and whether connect starts TLS at once.
        const bool implicit = mode == Mode::ImplicitTls;
        co_await session.connect(server->host(), implicit ? server->implicitTlsPort() : server->startTlsPort(),
                                 implicit);
        co_await session.ehlo();
        if (!implicit)
            co_await session.startTls();
    }

    static QCoro::Task<void> openAndSignIn(SmtpSession &session, Mode mode)
    {
        co_await open(session, mode);
        // Signs in with PLAIN as alice with the password the server accepts.
        SmtpSaslCommand plain = sasl::plain(QStringLiteral("alice"), QStringLiteral("secret"));
        co_await session.authenticate(plain);
    }

    static inline SmtpServer *server = nullptr;
};

// Any name other than PLAIN or LOGIN, such as "XOAUTH2", yields the xoauth2 factory.
std::function<SmtpSaslCommand(const QString &, const QString &)> mechanism(const QString &name)
{
    if (name == QLatin1String("PLAIN"))
        return sasl::plain;
    if (name == QLatin1String("LOGIN"))
        return sasl::login;
    return sasl::xoauth2;
}

TEST_F(SmtpSessionTest, EachMechanismSignsInAndTheMessageArrivesByteIdentical)
{
    // Lines that start with dots, a lone dot that would end the data if it
    // were not stuffed, 8-bit text, and a last line without a dot.
    const QByteArray message = "From: alice@example.test\r\n"
                               "Subject: dots\r\n"
                               "\r\n"
                               ".\r\n"
                               "..two\r\n"
                               ".hidden line\r\n"
                               "caf\xc3\xa9 \xe2\x82\xac\r\n"
                               " .not at the start\r\n"
                               "end\r\n";
    const QStringList recipients = {QStringLiteral("bob@example.test"), QStringLiteral("carol@example.test"),
                                    QStringLiteral("dave@example.test")};
    // Two modes times three mechanisms give six runs, each on a new session with cleared records.
    for (const Mode mode : {Mode::StartTls, Mode::ImplicitTls}) {
        for (const QString name : {"PLAIN", "LOGIN", "XOAUTH2"}) {
            SCOPED_TRACE(std::string(modeName(mode)) + " " + name.toStdString());
            server->clearRecords();
            // XOAUTH2 carries a token; the other mechanisms carry the password.
            const QString secret = name == QLatin1String("XOAUTH2") ? QStringLiteral("token-alice")
                                                                    : QStringLiteral("secret");
            auto client = session();
            test::runTask(open(*client, mode));
            EXPECT_TRUE(client->isEncrypted());
            EXPECT_TRUE(client->authMechanisms().contains(name)) << client->authMechanisms().join(' ').toStdString();
            SmtpSaslCommand command = mechanism(name)(QStringLiteral("alice"), secret);
            test::runTask(client->authenticate(command));
            EXPECT_EQ(client->state(), SmtpSession::State::Authenticated);
            test::runTask(client->sendMail(QStringLiteral("alice@example.test"), recipients, message));

            const auto attempts = server->authAttempts();
            ASSERT_EQ(attempts.size(), 1);
            EXPECT_EQ(attempts[0].mechanism, name);
            EXPECT_TRUE(attempts[0].success);
            const auto messages = server->messages();
            ASSERT_EQ(messages.size(), 1) << server->log().toStdString();
            EXPECT_EQ(messages[0].bytes, message);
            EXPECT_EQ(messages[0].mailFrom, QStringLiteral("alice@example.test"));
            EXPECT_EQ(messages[0].rcptTos, recipients);
            // BODY=8BITMIME is the only MAIL option because the message holds 8-bit text.
            EXPECT_EQ(messages[0].mailOptions, QStringList{QStringLiteral("BODY=8BITMIME")});
            EXPECT_EQ(messages[0].user, QStringLiteral("alice"));
            EXPECT_TRUE(messages[0].tls);

            // The trace shows the exchange but no secret in any form.
            const QByteArray trace = client->trace().text();
            EXPECT_TRUE(trace.contains("C: RCPT TO:<carol@example.test>")) << trace.toStdString();
            // The trace shows the bytes as sent, dots stuffed.
            EXPECT_TRUE(trace.contains("\nC: ...two\n")) << trace.toStdString();
            // Three forms of a leak: the secret itself, its base64, and PLAIN's NUL-separated form
            // in base64; the explicit length 13 keeps the embedded NULs, which the char pointer
            // constructor alone would stop at.
            for (const QByteArray &leak : {secret.toUtf8(), secret.toUtf8().toBase64(),
                                           QByteArray("\0alice\0secret", 13).toBase64()})
                EXPECT_FALSE(trace.contains(leak)) << trace.toStdString();
        }
    }
}

TEST_F(SmtpSessionTest, ExtensionsLearntBeforeStartTlsAreReplacedAfterIt)
{
    auto client = session();
    test::runTask(client->connect(server->host(), server->startTlsPort(), false));
    test::runTask(client->ehlo());
    // The server offers no sign-in before TLS, only STARTTLS.
    EXPECT_TRUE(client->hasExtension(u"starttls"));
    // No AUTH before TLS means the client has no mechanism to sign in with yet.
    EXPECT_TRUE(client->authMechanisms().isEmpty());
    test::runTask(client->startTls());
    // After startTls the list learnt over the plain link is replaced: STARTTLS is gone and four
    // mechanisms appear.
    EXPECT_FALSE(client->hasExtension(u"STARTTLS"));
    EXPECT_EQ(client->authMechanisms(),
              (QStringList{"LOGIN", "OAUTHBEARER", "PLAIN", "XOAUTH2"}));
}

// Each mode and mechanism with a wrong secret must fail with 535, name the command "AUTH " plus
// the mechanism, close the session, and leave one failed attempt on record.
TEST_F(SmtpSessionTest, RefusedCredentialsFailTheSignInWithTheServersReply)
{
    for (const Mode mode : {Mode::StartTls, Mode::ImplicitTls}) {
        for (const QString name : {"PLAIN", "LOGIN", "XOAUTH2"}) {
            SCOPED_TRACE(std::string(modeName(mode)) + " " + name.toStdString());
            server->clearRecords();
            auto client = session();
            test::runTask(open(*client, mode));
            SmtpSaslCommand command = mechanism(name)(QStringLiteral("alice"), QStringLiteral("wrong"));
            const auto failure = failureOf<SmtpReplyError>(client->authenticate(command));
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->stage(), SmtpStage::Authenticate);
            EXPECT_EQ(failure->code(), 535);
            EXPECT_EQ(failure->command(), QStringLiteral("AUTH ") + name);
            EXPECT_EQ(failure->text(), QStringLiteral("5.7.8 Authentication credentials invalid"));
            EXPECT_EQ(client->state(), SmtpSession::State::Closed);
            const auto attempts = server->authAttempts();
            ASSERT_EQ(attempts.size(), 1);
            EXPECT_FALSE(attempts[0].success);
            // XOAUTH2's error challenge is answered with an empty line.
            if (name == QLatin1String("XOAUTH2")) {
                // The server records the client's reply to its error challenge; an empty string
                // shows the client answered and sent nothing in it.
                EXPECT_EQ(attempts[0].errorAnswer, QString(""));
            }
        }
    }
}

TEST_F(SmtpSessionTest, ARefusalAtAnyStepOfTheTransactionCarriesItsCodeAndText)
{
    struct Case {
        const char *name;
        QString from;
        QStringList recipients;
        const char *command;
        int code;
        const char *text;
    };
    const QString alice = QStringLiteral("alice@example.test");
    // The server refuses by address: a refuse-mail sender, a refuse-rcpt second recipient after
    // bob is accepted, and a refuse-data recipient whose message is refused at the end of data.
    const Case cases[] = {
        {"sender", "refuse-mail@example.test", {"bob@example.test"}, "MAIL FROM", 550,
         "5.7.1 Sender address rejected"},
        {"second recipient", alice, {"bob@example.test", "refuse-rcpt@example.test"}, "RCPT TO", 550,
         "5.1.1 Recipient address rejected"},
        {"message", alice, {"refuse-data@example.test"}, "end of data", 554, "5.6.0 Message content rejected"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto client = session();
        test::runTask(openAndSignIn(*client, Mode::ImplicitTls));
        const auto failure = failureOf<SmtpReplyError>(client->sendMail(c.from, c.recipients, "Subject: x\r\n\r\nx\r\n"));
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->stage(), SmtpStage::Send);
        EXPECT_EQ(failure->command(), QLatin1String(c.command));
        EXPECT_EQ(failure->code(), c.code);
        EXPECT_EQ(failure->text(), QLatin1String(c.text));
        EXPECT_EQ(client->state(), SmtpSession::State::Closed);
    }
    // None of the three refused transactions left a message on the server.
    EXPECT_TRUE(server->messages().isEmpty());
}

TEST_F(SmtpSessionTest, AServerSilentAfterTheDataHitsTheDataDeadline)
{
    // A 400ms data deadline against a stall-data recipient, for which the server goes silent after
    // the data.
    auto client = session(400ms);
    test::runTask(openAndSignIn(*client, Mode::StartTls));
    QElapsedTimer elapsed;
    elapsed.start();
    const auto failure = failureOf<net::NetError>(
        client->sendMail(QStringLiteral("alice@example.test"), {QStringLiteral("stall-data@example.test")},
                         "Subject: x\r\n\r\nx\r\n"));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), net::NetErrorKind::Timeout);
    // The timeout is reported at the Command stage, while awaiting the reply to the data.
    EXPECT_EQ(failure->stage(), net::NetStage::Command);
    EXPECT_GE(elapsed.elapsed(), 400);
    EXPECT_EQ(client->state(), SmtpSession::State::Closed);
}

// A non-ASCII recipient must go out with SMTPUTF8 as the only MAIL option and arrive unchanged;
// the message is ASCII, so no BODY=8BITMIME is added.
TEST_F(SmtpSessionTest, InternationalAddressesGoWithSmtpUtf8)
{
    auto client = session();
    test::runTask(openAndSignIn(*client, Mode::ImplicitTls));
    const QString recipient = QStringLiteral("j\u00fcrgen@b\u00fccher.example");
    test::runTask(client->sendMail(QStringLiteral("alice@example.test"), {recipient}, "Subject: x\r\n\r\nx\r\n"));
    const auto messages = server->messages();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].rcptTos, QStringList{recipient});
    EXPECT_EQ(messages[0].mailOptions, QStringList{QStringLiteral("SMTPUTF8")});
}

} // namespace
} // namespace veltrano::smtp
