// Sending and verification over SMTP: a real submission server (aiosmtpd)
// with the Sent copy in a real Dovecot, and scripted SMTP peers for the
// configurations a real server will not refuse on demand.

#include "mail/mime/mime_message.h"
#include "support/dovecot_server.h"
#include "support/scripted_peer.h"
#include "support/smtp_server.h"
#include "support/required_rig.h"
#include "gateway_test_support.h"

namespace veltrano::gateway {
namespace {

using namespace test_support;
using test::DovecotServer;
using test::ScriptedPeer;
using test::SmtpServer;

// Expected whenever delivery cannot be known: timeouts, a refused recipient and a failed SMTP
// setup during a send all end with this sentence.
const QString kNotConfirmed =
    QStringLiteral("Sending was not confirmed. Check Sent or the recipient before retrying to avoid duplicates.");
// Returned as the send's value rather than thrown, once SMTP has accepted the message but the Sent
// copy could not be stored.
const QString kSentCopyWarning =
    QStringLiteral("SMTP accepted the message, but a Sent-folder copy could not be saved. Do not resend.");
// What verify reports for each SMTP setup failure, and what verifyFreshCredentials reports when
// only the SMTP side is refused.
const QString kSmtpSignInFailed = QStringLiteral("SMTP sign-in failed. Check the outgoing server and TLS settings.");

enum class Smtp { ImplicitTls, StartTls };

// Copies the account and overrides its SMTP endpoint and its password. The password field is the
// one the IMAP sign-in also uses, so a wrong password fails on the IMAP side first.
ClientAccount withSmtp(const ClientAccount &account, const QString &host, quint16 port, bool startTls,
                       const QString &password = QStringLiteral("secret"))
{
    ClientAccount::Fields f = account.fields();
    f.smtpHost = host;
    f.smtpPort = port;
    f.smtpStartTls = startTls;
    f.password = password;
    return ClientAccount(f);
}

// One message of a folder as stored: its bytes and flags.
struct Stored {
    QByteArray bytes;
    QStringList flags;
};

// Each test starts its own Dovecot through startDovecot before calling imapAccount or account,
// because both read _dovecot.
class SendingTest : public GatewayFixture {
protected:
    void SetUp() override
    {
        GatewayFixture::SetUp();
        // Skips the test unless both Dovecot and aiosmtpd are installed.
        VELTRANO_REQUIRE_RIG(DovecotServer::isInstalled() && SmtpServer::isInstalled(),
                             "dovecot or aiosmtpd is not installed");
    }
    void startDovecot(DovecotServer::Options o = {}) { _dovecot = std::make_unique<DovecotServer>(o); }
    ClientAccount imapAccount() const { return passwordAccount(_dovecot->host(), _dovecot->implicitTlsPort()); }
    // The STARTTLS and implicit-TLS ports differ on the same SmtpServer, so the kind chooses the
    // port as well as the startTls flag.
    ClientAccount account(const SmtpServer &smtp, Smtp kind) const
    {
        const bool startTls = kind == Smtp::StartTls;
        return withSmtp(imapAccount(), smtp.host(), startTls ? smtp.startTlsPort() : smtp.implicitTlsPort(), startTls);
    }

    // Selects the folder and fetches the flags and the whole message (the empty section) of
    // messages 1 to EXISTS. An empty folder returns before any FETCH, and a missing body or
    // missing flags become empty values.
    QList<Stored> stored(MailGateway &gateway, const QString &folder)
    {
        return test::runTask(gateway.imap(imapAccount(), [folder](imap::ImapSession &session) -> QCoro::Task<QList<Stored>> {
            auto selecting = session.select(folder);
            const imap::SelectedMailbox box = co_await std::move(selecting);
            QList<Stored> out;
            if (box.exists == 0)
                co_return out;
            imap::FetchRequest request;
            request.flags = true;
            request.section("");
            auto fetching = session.fetch(imap::SequenceSet::range(1, box.exists), request, false);
            for (const imap::FetchRecord &record : co_await std::move(fetching))
                out.append({record.section("")->bytes.value_or(QByteArray()), record.flags.value_or(QStringList())});
            co_return out;
        }));
    }

    // Sends a fixed subject and body. The result is the warning string, or nullopt when both the
    // send and the Sent copy succeeded.
    static QCoro::Task<std::optional<QString>> sendTo(MailGateway &gateway, const ClientAccount &account,
                                                       const QString &to, const QString &bcc = {},
                                                       const QString &cc = {}, QList<MailAttachment> attachments = {})
    {
        return gateway.send(account, to, QStringLiteral("Greetings"), QStringLiteral("Hello there."),
                            std::move(attachments), bcc, cc, std::nullopt, ReplyContext());
    }

    std::unique_ptr<DovecotServer> _dovecot;
};

TEST_F(SendingTest, SendsOverImplicitTlsAndStartTlsWithPlainAndLoginAndFilesTheSentCopy)
{
    startDovecot();
    SmtpServer plain; // offers PLAIN first
    SmtpServer::Options loginOnly;
    loginOnly.mechanisms = {QStringLiteral("LOGIN")};
    SmtpServer login(loginOnly);
    struct Case {
        const char *name;
        SmtpServer *server;
        Smtp kind;
        QString mechanism;
    };
    const Case cases[] = {
        {"implicit TLS, PLAIN", &plain, Smtp::ImplicitTls, "PLAIN"},
        {"STARTTLS, PLAIN", &plain, Smtp::StartTls, "PLAIN"},
        {"implicit TLS, LOGIN", &login, Smtp::ImplicitTls, "LOGIN"},
        {"STARTTLS, LOGIN", &login, Smtp::StartTls, "LOGIN"},
    };
    // One gateway serves all four cases, so Sent copies pile up and sentCopies tracks how many
    // should be there.
    MailGateway gateway({}, options());
    int sentCopies = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the server has recorded so far, so messages() and authAttempts() describe
        // this case only.
        c.server->clearRecords();
        const std::optional<QString> warning =
            test::runTask(sendTo(gateway, account(*c.server, c.kind), "bob@example.org",
                                 "bob@example.org; eve@example.org", "carol@example.org"));
        EXPECT_EQ(warning, std::nullopt);

        // One transaction, one RCPT per distinct address, Bcc last.
        const QList<SmtpServer::Message> received = c.server->messages();
        ASSERT_EQ(received.size(), 1) << c.server->log().toStdString();
        EXPECT_EQ(received[0].mailFrom, QStringLiteral("alice@example.com"));
        // The send goes To bob, Cc carol and Bcc "bob; eve". Bob is a recipient once although
        // named twice, and eve, named only in Bcc, comes last.
        EXPECT_EQ(received[0].rcptTos, (QStringList{"bob@example.org", "carol@example.org", "eve@example.org"}));
        EXPECT_TRUE(received[0].tls);
        EXPECT_EQ(received[0].user, QStringLiteral("alice"));
        ASSERT_FALSE(c.server->authAttempts().isEmpty());
        EXPECT_EQ(c.server->authAttempts().last().mechanism, c.mechanism);
        // What every recipient receives: no Bcc, nothing naming eve.
        const mime::MimeMessage delivered = mime::MimeMessage::parse(received[0].bytes);
        EXPECT_FALSE(delivered.rawHeader("Bcc").has_value());
        EXPECT_FALSE(received[0].bytes.contains("eve@example.org")) << received[0].bytes.toStdString();
        EXPECT_EQ(delivered.subject(), QStringLiteral("Greetings"));

        // The Sent copy keeps Bcc and is marked read.
        const QList<Stored> sent = stored(gateway, QStringLiteral("Sent"));
        ASSERT_EQ(sent.size(), ++sentCopies);
        const mime::MimeMessage copy = mime::MimeMessage::parse(sent.last().bytes);
        // The semicolon-separated Bcc input is stored as a comma-separated list.
        EXPECT_EQ(copy.rawHeader("Bcc")->simplified(), QStringLiteral("bob@example.org, eve@example.org"));
        // The copy carries the delivered Message-Id, which ties it to the message that went out.
        EXPECT_EQ(copy.rawHeader("Message-Id"), delivered.rawHeader("Message-Id"));
        EXPECT_TRUE(sent.last().flags.contains(QStringLiteral("\\Seen")));
    }
    EXPECT_EQ(failureEvents(), QList<Event>());
    // The password never appears in the log.
    EXPECT_FALSE(logText().contains("secret"));
}

TEST_F(SendingTest, TheFinalReplyHasTheSendDeadlineNotTheStepDeadline)
{
    startDovecot();
    SmtpServer::Options slow;
    // 3.5 s lies between the 2 s step timeout and the 10 s send limit, so success here shows the
    // final DATA reply is timed by sendLimit.
    slow.slowDataSeconds = 3.5;
    SmtpServer smtp(slow);
    MailGatewayOptions o = options();
    o.stepTimeout = 2s;
    o.sendLimit = 10s;
    MailGateway patient({}, o);
    EXPECT_EQ(test::runTask(sendTo(patient, account(smtp, Smtp::ImplicitTls), "slow-data@example.org"), 30s),
              std::nullopt);
    EXPECT_EQ(smtp.messages().size(), 1);

    // With the send limit below 3.5 s, the same wait now fails.
    o.sendLimit = 2s;
    MailGateway hasty({}, o);
    for (const char *recipient : {"slow-data@example.org", "stall-data@example.org"}) {
        SCOPED_TRACE(recipient);
        // Events from before this point are ignored, so each recipient is checked for exactly one
        // timeout event.
        const qsizetype before = events().size();
        EXPECT_EQ(outcomeOf(sendTo(hasty, account(smtp, Smtp::StartTls), QString::fromLatin1(recipient))),
                  (Outcome{"MailFailure", kNotConfirmed, false}));
        EXPECT_EQ(events().mid(before), (QList<Event>{{"smtp_send_failure", "timeout"}}));
    }
    // A refused recipient is no more confirmed than a silent server.
    EXPECT_EQ(outcomeOf(sendTo(hasty, account(smtp, Smtp::ImplicitTls), "refuse-rcpt@example.org")),
              (Outcome{"MailFailure", kNotConfirmed, false}));
    EXPECT_EQ(failureEvents().last(), (Event{"smtp_send_failure", "provider_error"}));
}

TEST_F(SendingTest, WithoutASentMailboxTheMessageIsSentAndTheCopyReportedMissing)
{
    DovecotServer::Options noSpecialUse;
    // The folder is named Sent but marked as Archive. No mailbox carries the Sent special use, and
    // the copy is not filed by name.
    noSpecialUse.specialUse = {{QStringLiteral("Sent"), QStringLiteral("Archive")}}; // a "Sent" by name only
    startDovecot(noSpecialUse);
    SmtpServer smtp;
    MailGateway gateway({}, options());
    EXPECT_EQ(test::runTask(sendTo(gateway, account(smtp, Smtp::ImplicitTls), "bob@example.org")), kSentCopyWarning);
    EXPECT_EQ(smtp.messages().size(), 1);
    EXPECT_TRUE(stored(gateway, QStringLiteral("Sent")).isEmpty());
}

TEST_F(SendingTest, InputIsRefusedBeforeAnyConnection)
{
    // A peer whose script only closes. connectionCount stays 0 only if every refusal below happens
    // before connecting.
    ScriptedPeer nobody(QStringLiteral("X"));
    const ClientAccount account =
        withSmtp(passwordAccount(nobody.host(), nobody.port()), nobody.host(), nobody.port(), false);
    QList<MailAttachment> eleven;
    for (int i = 0; i < 11; ++i)
        eleven.append(MailAttachment(QStringLiteral("f%1").arg(i), 1, {.bytes = QByteArray("x")}));
    // 5,000,000 + 5,485,761 = 10,485,761 bytes, one byte over 10 MiB. The eleven one-byte files
    // break the count instead of the size.
    const QList<MailAttachment> tooLarge{MailAttachment(QStringLiteral("a"), 5'000'000, {.bytes = QByteArray(5'000'000, 'a')}),
                                         MailAttachment(QStringLiteral("b"), 5'485'761, {.bytes = QByteArray(5'485'761, 'b')})};
    const Outcome attachments{"MailFailure", "Attachments must be downloaded and total no more than 10 MB.", false};
    MailGateway gateway({}, options());
    EXPECT_EQ(outcomeOf(sendTo(gateway, account, "bob@example.org", {}, {}, eleven)), attachments);
    EXPECT_EQ(outcomeOf(sendTo(gateway, account, "bob@example.org", {}, {}, tooLarge)), attachments);
    // A CR LF inside the address would add another SMTP command line, so it is refused as a bad
    // address list.
    EXPECT_EQ(outcomeOf(sendTo(gateway, account, "bob@example.org\r\nRCPT TO:<eve@example.org>")),
              (Outcome{"MailFailure", "Enter email addresses separated by commas.", false}));
    EXPECT_EQ(nobody.connectionCount(), 0);
    EXPECT_EQ(events(), QList<Event>());
}

TEST_F(SendingTest, ServersThatCannotTakeTheAccountsSignInAreConfigurationFailures)
{
    startDovecot();
    struct Case {
        const char *name;
        test::ScriptedPeerOptions::Transport transport;
        bool startTls;
        QString script;
        QString failureType;
        // Verify reports only the setup failure. A send reports it followed by a send failure of
        // this type, which differs only when the greeting is refused.
        QString sendFailureType = QStringLiteral("mail_failure");
    };
    const Case cases[] = {
        {"STARTTLS not offered", test::ScriptedPeerOptions::Transport::Plain, true, R"(
            S: 220 rig ready
            C: EHLO veltrano.local
            S: 250-rig
            S: 250 AUTH PLAIN LOGIN
         )", "starttls_configuration"},
        {"only CRAM-MD5", test::ScriptedPeerOptions::Transport::ImplicitTls, false, R"(
            S: 220 rig ready
            C: EHLO veltrano.local
            S: 250-rig
            S: 250 AUTH CRAM-MD5
         )", "ehlo_configuration"},
        {"STARTTLS refused", test::ScriptedPeerOptions::Transport::Plain, true, R"(
            S: 220 rig ready
            C: EHLO veltrano.local
            S: 250-rig
            S: 250 STARTTLS
            C: STARTTLS
            S: 454 4.7.0 TLS not available
         )", "starttls_configuration"},
        {"sign-in refused", test::ScriptedPeerOptions::Transport::ImplicitTls, false, R"(
            S: 220 rig ready
            C: EHLO veltrano.local
            S: 250-rig
            S: 250 AUTH PLAIN
            C: AUTH PLAIN AGFsaWNlAHNlY3JldA==
            S: 535 5.7.8 Authentication credentials invalid
         )", "authenticate_configuration"},
        {"greeting refused", test::ScriptedPeerOptions::Transport::ImplicitTls, false, R"(
            S: 554 no service
         )", "connect_provider_error", "provider_error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(c.script, {.transport = c.transport});
        // The same script serves a second connection, since verify and then send each connect
        // once.
        peer.addConnection(c.script);
        const ClientAccount account = withSmtp(imapAccount(), peer.host(), peer.port(), c.startTls);
        MailGateway gateway({}, options());
        qsizetype before = events().size();
        EXPECT_EQ(outcomeOf(gateway.verify(account)), (Outcome{"MailFailure", kSmtpSignInFailed, false}));
        QList<Event> after = events().mid(before);
        // Verify can also log a successful sign-in to the real Dovecot, which is not what these
        // cases check.
        after.removeIf([](const Event &e) { return e.name == QLatin1String("imap_login_success"); });
        EXPECT_EQ(after, (QList<Event>{{"smtp_setup_failure", c.failureType}}));

        before = events().size();
        EXPECT_EQ(outcomeOf(sendTo(gateway, account, "bob@example.org")), (Outcome{"MailFailure", kNotConfirmed, false}));
        EXPECT_EQ(events().mid(before), (QList<Event>{{"smtp_setup_failure", c.failureType},
                                                      {"smtp_send_failure", c.sendFailureType}}));
        // Both connections were played out, and the client sent exactly the scripted lines.
        EXPECT_TRUE(peer.waitForFinished()) << peer.transcript().toStdString();
        EXPECT_EQ(peer.mismatches(), QStringList()) << peer.transcript().toStdString();
    }
}

TEST_F(SendingTest, OAuthAccountsSignInWithTheirProvidersMechanism)
{
    SmtpServer smtp;
    struct Case {
        const char *provider;
        QString token;
        QString mechanism; // "" when refused before any sign-in
    };
    const Case cases[] = {
        {"google", "token-alice", "XOAUTH2"},
        {"microsoft", "token-alice", "XOAUTH2"},
        {"yahoo", "token-alice", "OAUTHBEARER"},
        {"google", "", ""},
    };
    MailGateway gateway({}, options());
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.provider << " " << c.token.toStdString());
        smtp.clearRecords();
        const ClientAccount account = withSmtp(oauthAccount(smtp.host(), 1, QString::fromLatin1(c.provider), c.token),
                                               smtp.host(), smtp.implicitTlsPort(), false, QString());
        // An empty token is refused with a renewal request and the ehlo_configuration event,
        // before any AUTH reaches the server.
        if (c.mechanism.isEmpty()) {
            EXPECT_EQ(outcomeOf(gateway.smtp(account)),
                      (Outcome{"MailFailure", "The mail sign-in needs to be renewed.", false}));
            EXPECT_EQ(failureEvents().last(), (Event{"smtp_setup_failure", "ehlo_configuration"}));
            EXPECT_TRUE(smtp.authAttempts().isEmpty());
            continue;
        }
        std::unique_ptr<smtp::SmtpSession> session = test::runTask(gateway.smtp(account));
        ASSERT_TRUE(session);
        EXPECT_EQ(session->state(), smtp::SmtpSession::State::Authenticated);
        // Closed on each round, so the next case opens a fresh session whose single AUTH attempt
        // is checked.
        session->close();
        ASSERT_EQ(smtp.authAttempts().size(), 1);
        EXPECT_EQ(smtp.authAttempts()[0].mechanism, c.mechanism);
        EXPECT_TRUE(smtp.authAttempts()[0].success);
    }
    EXPECT_FALSE(logText().contains("token-alice"));
}

TEST_F(SendingTest, FreshCredentialsAreVerifiedOnAGatewayOfTheirOwn)
{
    startDovecot();
    SmtpServer smtp;
    test::runTask(MailGateway::verifyFreshCredentials(account(smtp, Smtp::StartTls), options()));
    // The wrong password is the shared one, so the IMAP sign-in fails first and the caller sees
    // rejected(), not an SMTP failure.
    EXPECT_EQ(outcomeOf(MailGateway::verifyFreshCredentials(
                  withSmtp(imapAccount(), smtp.host(), smtp.implicitTlsPort(), false, QStringLiteral("wrong")), options())),
              rejected()); // the IMAP side signs in first
    ClientAccount::Fields smtpOnlyWrong = account(smtp, Smtp::ImplicitTls).fields();
    SmtpServer::Options otherPassword;
    // This server expects a password other than "secret". IMAP signs in, and only SMTP
    // authentication is refused.
    otherPassword.users = {{QStringLiteral("alice"), QStringLiteral("different")}};
    SmtpServer strict(otherPassword);
    smtpOnlyWrong.smtpPort = strict.implicitTlsPort();
    EXPECT_EQ(outcomeOf(MailGateway::verifyFreshCredentials(ClientAccount(smtpOnlyWrong), options())),
              (Outcome{"MailFailure", kSmtpSignInFailed, false}));
    EXPECT_EQ(failureEvents().last(), (Event{"smtp_setup_failure", "authenticate_configuration"}));
    // Every gateway closed its pooled session.
    EXPECT_TRUE(test::waitUntil([&] {
        // Every Dovecot login is eventually matched by a disconnect, which shows each short-lived
        // gateway closed its pooled IMAP session. waitUntil allows for the log lagging behind.
        return _dovecot->log().count(QLatin1String("Disconnected")) >= _dovecot->log().count(QLatin1String("Login: user"));
    })) << _dovecot->log().toStdString();
}

} // namespace
} // namespace veltrano::gateway
