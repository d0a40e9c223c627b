// End to end: a reply written in the composer to a message on Dovecot, sent
// through the real gateway to an aiosmtpd submission server, with the Sent
// copy filed in Dovecot and the draft retired in the settings store.

#include "composer_fixture.h"
#include "mail/gateway/mail_gateway.h"
#include "mail/imap/imap_session.h"
#include "mail/mime/mime_message.h"
#include "support/dovecot_server.h"
#include "support/smtp_server.h"
#include "support/test_certificates.h"
#include "support/required_rig.h"

namespace veltrano::composer::test {
namespace {

using veltrano::test::DovecotServer;
using veltrano::test::SmtpServer;

// Forwards to the gateway, as the application's GatewayComposerMail does.
class DirectGatewayMail : public ComposerMail {
public:
    // Holds only a reference, so the gateway must outlive this object; in the test the gateway is
    // declared first and so is destroyed after it.
    explicit DirectGatewayMail(gateway::MailGateway &gateway) : _gateway(gateway) {}
    QCoro::Task<std::optional<QString>> send(ClientAccount account, QString to, QString subject, QString body,
                                             QList<MailAttachment> attachments, QString bcc, QString cc,
                                             std::optional<QString> html, ReplyContext replyContext) override
    {
        // Passes every argument through unchanged, the reply context included; the test later
        // finds the original's Message-ID in the delivered copy's In-Reply-To header.
        auto sending = _gateway.send(account, to, subject, body, attachments, bcc, cc, html, replyContext);
        co_return co_await std::move(sending);
    }

private:
    gateway::MailGateway &_gateway;
};

class ComposerDovecot : public Composer {
protected:
    void SetUp() override
    {
        // Both local servers must be installed for this end-to-end run; the check comes before the
        // fixture's own setup opens the drafts database and settings store.
        VELTRANO_REQUIRE_RIG(DovecotServer::isInstalled() && SmtpServer::isInstalled(),
                             "dovecot or aiosmtpd is not installed");
        Composer::SetUp();
    }

    static gateway::MailGatewayOptions options()
    {
        gateway::MailGatewayOptions o;
        // The client TLS configuration comes from the test certificates, because both servers are
        // reached on their implicit-TLS ports below.
        o.tls = veltrano::test::TestCertificates::instance().clientConfiguration();
        // Ten-second bounds on each step and each whole operation, so a server that stops
        // answering fails the test instead of hanging it.
        o.stepTimeout = std::chrono::seconds(10);
        o.operationLimit = std::chrono::seconds(10);
        return o;
    }

    // The raw messages of a folder.
    QList<QByteArray> stored(gateway::MailGateway &gateway, const ClientAccount &account, const QString &folder)
    {
        // Runs on an IMAP session that the gateway opens for the account: it selects the folder,
        // then fetches every message in sequence order.
        return runTask(gateway.imap(account, [folder](imap::ImapSession &session) -> QCoro::Task<QList<QByteArray>> {
            auto selecting = session.select(folder);
            const imap::SelectedMailbox box = co_await std::move(selecting);
            QList<QByteArray> out;
            // An empty mailbox returns at once, so no range from 1 to 0 is ever requested.
            if (box.exists == 0)
                co_return out;
            imap::FetchRequest request;
            // An empty section name asks for the whole raw message, headers and body together.
            request.section("");
            auto fetching = session.fetch(imap::SequenceSet::range(1, box.exists), request, false);
            for (const imap::FetchRecord &record : co_await std::move(fetching))
                out.append(record.section("")->bytes.value_or(QByteArray()));
            co_return out;
        }));
    }
};

TEST_F(ComposerDovecot, AReplySentThroughTheGatewayReachesTheRecipientAndSentAndRetiresItsDraft)
{
    DovecotServer dovecot;
    SmtpServer smtp;
    const QByteArray original = veltrano::test::testMessage(QStringLiteral("Hello"), QStringLiteral("Question?"));
    dovecot.saveMessage(QStringLiteral("alice"), QStringLiteral("INBOX"), original);
    // Trimmed so it compares equal to the trimmed In-Reply-To header read from the delivered copy.
    const QString originalId = mime::MimeMessage::parse(original).rawHeader("Message-ID").value_or(QString()).trimmed();

    // Starts from the fixture's account, keeping its id and password, then points IMAP and SMTP at
    // the local servers.
    ClientAccount::Fields f = account().fields();
    f.email = "alice@example.com";
    f.name = "Alice";
    f.username = "alice";
    f.imapHost = dovecot.host();
    f.imapPort = dovecot.implicitTlsPort();
    f.smtpHost = smtp.host();
    f.smtpPort = smtp.implicitTlsPort();
    const ClientAccount alice(f);

    gateway::MailGateway gateway({}, options());
    // Only the one saved message is expected; reading it gives the composer the original it
    // replies to.
    const QList<MailItem> listed = runTask(gateway.messages(alice, QStringLiteral("INBOX")));
    ASSERT_EQ(listed.size(), 1);
    const MailItem message = runTask(gateway.read(alice, listed[0]));

    DirectGatewayMail mailOut(gateway);
    // Handing over the original with no draft makes this a reply, so the subject gains "Re: " and
    // To is the original sender.
    ComposerState c(ComposerInputs{*repository, *store, mailOut, questions, clock, alice, std::nullopt, message});
    EXPECT_EQ(c.subject(), QStringLiteral("Re: Hello"));
    EXPECT_EQ(c.to(), QStringLiteral("sender@example.org"));
    // The answer goes in front, so the composer's starting body stays below it.
    c.setBody(QStringLiteral("Answer.") + c.body());
    c.revealCopies();
    c.setBcc(QStringLiteral("eve@example.org"));
    // After three seconds the autosave has run, so a draft with an id exists before sending, and
    // that id is later used to find its state record.
    advance(std::chrono::seconds(3)); // autosaved first, as while typing
    ASSERT_TRUE(c.current());
    runTask(c.send());

    // The recipient's copy: a reply to the original, no Bcc.
    const QList<SmtpServer::Message> received = smtp.messages();
    ASSERT_EQ(received.size(), 1) << smtp.log().toStdString();
    // The envelope lists the Bcc address as a recipient even though the message text must not name
    // it.
    EXPECT_EQ(received[0].rcptTos, (QStringList{"sender@example.org", "eve@example.org"}));
    const mime::MimeMessage delivered = mime::MimeMessage::parse(received[0].bytes);
    EXPECT_EQ(delivered.subject(), QStringLiteral("Re: Hello"));
    EXPECT_EQ(delivered.rawHeader("In-Reply-To").value_or(QString()).trimmed(), originalId);
    EXPECT_FALSE(delivered.rawHeader("Bcc").has_value());
    // Checks the whole raw message, so the Bcc address cannot show up in any header or part.
    EXPECT_FALSE(received[0].bytes.contains("eve@example.org"));
    EXPECT_TRUE(received[0].bytes.contains("Answer."));

    // The Sent copy keeps the Bcc.
    const QList<QByteArray> sent = stored(gateway, alice, QStringLiteral("Sent"));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(mime::MimeMessage::parse(sent[0]).rawHeader("Bcc")->simplified(), QStringLiteral("eve@example.org"));

    // The draft is retired and the composer closed.
    EXPECT_EQ((*draftState(c.current()->id()))["sent"], true);
    EXPECT_FALSE(c.shown());
    // Closes the gateway's browsing connections before the servers are destroyed at the end of the
    // scope.
    runTask(gateway.closeBrowsing());
}

} // namespace
} // namespace veltrano::composer::test
