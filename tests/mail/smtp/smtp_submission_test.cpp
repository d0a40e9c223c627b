// The SMTP client against a strict submission server: dovecot-submissiond
// on 127.0.0.2 (so the client counts as remote and must use TLS before
// signing in), relaying to the aiosmtpd test server, which records what
// arrives.

#include "mail/smtp/smtp_auth_commands.h"
#include "mail/smtp/smtp_session.h"
#include "support/required_rig.h"
#include "support/async_test.h"
#include "support/dovecot_server.h"
#include "support/qt_printers.h"
#include "support/smtp_server.h"
#include "support/failure_of.h"

#include <gtest/gtest.h>

#include <iostream>
#include <memory>

namespace veltrano::smtp {
namespace {

using test::DovecotServer;
using test::SmtpServer;

class SmtpSubmissionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VELTRANO_REQUIRE_RIG(SmtpServer::isInstalled(), "/usr/bin/python3 with aiosmtpd (python3-aiosmtpd) is not installed");
        VELTRANO_REQUIRE_RIG(DovecotServer::isInstalled(), "dovecot is not installed");
        // The relay is created first because the submission server's options need its port.
        _relay = std::make_unique<SmtpServer>();
        DovecotServer::Options options;
        // A second loopback address, so the submission server treats the client as remote.
        options.address = QStringLiteral("127.0.0.2");
        options.submissionRelayPort = _relay->startTlsPort();
        _submission = std::make_unique<DovecotServer>(options);
    }

    // Connects, sends EHLO and, for STARTTLS, checks that no sign-in is offered before upgrading.
    std::unique_ptr<SmtpSession> connected(bool implicitTls)
    {
        SmtpSessionOptions options;
        options.tls = _submission->clientTls();
        auto session = std::make_unique<SmtpSession>(options);
        const quint16 port =
            implicitTls ? _submission->submissionImplicitTlsPort() : _submission->submissionStartTlsPort();
        test::runTask(session->connect(_submission->host(), port, implicitTls));
        test::runTask(session->ehlo());
        if (!implicitTls) {
            // A remote client is offered no sign-in before TLS.
            EXPECT_TRUE(session->authMechanisms().isEmpty()) << session->extensions().join(' ').toStdString();
            test::runTask(session->startTls());
        }
        return session;
    }

    void TearDown() override
    {
        // Logs are printed only on failure. _submission is set only after _relay, so checking it
        // also covers SetUp stopping at a rig check or failing to start the submission server.
        if (HasFailure() && _submission)
            std::cerr << _submission->log().toStdString() << _relay->log().toStdString();
    }

    std::unique_ptr<SmtpServer> _relay;
    std::unique_ptr<DovecotServer> _submission;
};

TEST_F(SmtpSubmissionTest, SignsInAndSubmitsOverBothTlsModes)
{
    const QByteArray body = "Subject: through submission\r\n"
                            "\r\n"
                            ".\r\n"
                            "..two\r\n"
                            "end\r\n";
    // Both modes, with the relay's records cleared each round so the count of one message holds
    // per mode.
    for (const bool implicitTls : {false, true}) {
        SCOPED_TRACE(implicitTls ? "implicit TLS" : "STARTTLS");
        _relay->clearRecords();
        auto session = connected(implicitTls);
        for (const QString name : {"PLAIN", "LOGIN"})
            EXPECT_TRUE(session->authMechanisms().contains(name)) << session->extensions().join(' ').toStdString();
        SmtpSaslCommand plain = sasl::plain(QStringLiteral("alice"), QStringLiteral("secret"));
        test::runTask(session->authenticate(plain));
        test::runTask(session->sendMail(QStringLiteral("alice@example.test"),
                                        {QStringLiteral("bob@example.test"), QStringLiteral("carol@example.test")},
                                        body));
        const auto messages = _relay->messages();
        ASSERT_EQ(messages.size(), 1) << _submission->log().toStdString();
        EXPECT_EQ(messages[0].mailFrom, QStringLiteral("alice@example.test"));
        EXPECT_EQ(messages[0].rcptTos,
                  (QStringList{QStringLiteral("bob@example.test"), QStringLiteral("carol@example.test")}));
        // The submission server puts its Received header on top; the
        // message itself arrives unchanged.
        EXPECT_TRUE(messages[0].bytes.startsWith("Received: from veltrano.local "));
        // The body follows the added header block unchanged, leading-dot lines included, once the
        // dot stuffing is undone on arrival.
        EXPECT_TRUE(messages[0].bytes.endsWith("\r\n" + body)) << messages[0].bytes.toStdString();
    }
}

TEST_F(SmtpSubmissionTest, AWrongPasswordIsRefusedWithTheServersReply)
{
    // LOGIN with a wrong password over implicit TLS: a 535 refusal, a closed session, and nothing
    // relayed.
    auto session = connected(true);
    SmtpSaslCommand login = sasl::login(QStringLiteral("alice"), QStringLiteral("wrong"));
    const auto failure = test::failureOf<SmtpReplyError>(session->authenticate(login));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->stage(), SmtpStage::Authenticate);
    EXPECT_EQ(failure->code(), 535);
    EXPECT_EQ(session->state(), SmtpSession::State::Closed);
    EXPECT_TRUE(_relay->messages().isEmpty());
}

} // namespace
} // namespace veltrano::smtp
