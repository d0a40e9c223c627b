// End to end: an account added through the setup screen, with the server
// settings found by the real autoconfiguration reader (served by the HTTPS
// fake) and the sign-in proved against Dovecot and an aiosmtpd submission
// server through the real gateway.

#include "setup_fixture.h"

#include "mail/access/gateway_mail_access.h"
#include "support/dovecot_server.h"
#include "support/https_fake.h"
#include "support/recorded_diagnostics.h"
#include "support/smtp_server.h"
#include "support/test_certificates.h"
#include "support/required_rig.h"
#include "ui/setup/show_account_setup.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace veltrano::setup::test {
namespace {

using veltrano::test::DovecotServer;
using veltrano::test::HttpsFake;
using veltrano::test::SmtpServer;

QByteArray documentFor(const DovecotServer &dovecot, const SmtpServer &smtp)
{
    return QStringLiteral("<?xml version=\"1.0\"?><clientConfig version=\"1.1\"><emailProvider id=\"rig\">"
                          "<domain>example.com</domain>"
                          "<incomingServer type=\"imap\"><hostname>%1</hostname><port>%2</port>"
                          "<socketType>SSL</socketType><authentication>password-cleartext</authentication>"
                          "<username>%EMAILLOCALPART%</username></incomingServer>"
                          "<outgoingServer type=\"smtp\"><hostname>%3</hostname><port>%4</port>"
                          "<socketType>SSL</socketType><authentication>password-cleartext</authentication>"
                          "<username>%EMAILLOCALPART%</username></outgoingServer>"
                          "</emailProvider></clientConfig>")
        .arg(dovecot.host())
        .arg(dovecot.implicitTlsPort())
        .arg(smtp.host())
        .arg(smtp.implicitTlsPort())
        .toUtf8();
}

TEST(AccountSetupDovecot, AnAccountAddedThroughTheScreenIsFoundAndVerified)
{
    // Skips the test when either server program is missing, instead of failing it.
    VELTRANO_REQUIRE_RIG(DovecotServer::isInstalled() && SmtpServer::isInstalled(),
                         "dovecot or aiosmtpd is not installed");
    // The recorder lives for the whole test, so the lines checked at the end cover both sign-ins.
    veltrano::test::RecordedDiagnostics diagnostics;
    DovecotServer dovecot;
    SmtpServer smtp;
    HttpsFake web;
    web.route("GET", QStringLiteral("/autoconfig/example.com/config.xml"),
              HttpsFake::Reply(200).header("content-type", "text/xml").body(documentFor(dovecot, smtp)));
    const veltrano::test::ScopedServiceSettings services(web.serviceSettings());

    gateway::MailGatewayOptions options;
    // The test certificates let the client accept the rig servers' TLS certificates. The 10-second
    // limits keep a stuck step from hanging the run.
    options.tls = veltrano::test::TestCertificates::instance().clientConfiguration();
    options.stepTimeout = std::chrono::seconds(10);
    options.operationLimit = std::chrono::seconds(10);
    GatewayMailAccess access(std::make_shared<gateway::MailGateway>(gateway::AccountResolver{}, options));
    ManualClock clock;

    // At 1000 pixels wide the screen opens as a dialog, as the screen test checks.
    QWidget window;
    window.resize(1000, 800);
    window.show();
    // The task completes when the screen closes. It yields the added account, or nullopt if the
    // screen was cancelled.
    auto showing = showAccountSetup(&window, AccountSetupInputs{
                                                 .gateway = access,
                                                 .existing = std::nullopt,
                                                 .autoconfig = autoconfig::ProviderAutoconfig(),
                                                 .clock = clock,
                                             });
    // Posted events are drained so the frame exists before findChild looks for it.
    EXPECT_TRUE(veltrano::test::drainPostedEvents());
    auto *frame = window.findChild<AccountSetupFrame *>();
    ASSERT_TRUE(frame);
    // Fields are found by their object name, which is "account-" followed by the field's label.
    QTest::keyClicks(frame->findChild<QLineEdit *>(QStringLiteral("account-Display name")), QStringLiteral("Alice"));
    QTest::keyClicks(frame->findChild<QLineEdit *>(QStringLiteral("account-Email address")),
                     QStringLiteral("alice@example.com"));
    QTest::keyClicks(frame->findChild<QLineEdit *>(QStringLiteral("account-Password or app password")),
                     QStringLiteral("secret"));
    QTest::mouseClick(frame->findChild<QAbstractButton *>(QStringLiteral("account-submit")), Qt::LeftButton);
    auto *status = frame->findChild<QLabel *>(QStringLiteral("account-status"));
    // On a timeout the status text is printed, which shows where the flow stopped.
    ASSERT_TRUE(waitUntil([&] { return showing.isReady(); })) << status->text().toStdString();
    const std::optional<ClientAccount> added = runTask(std::move(showing));
    ASSERT_TRUE(added) << status->text().toStdString();
    EXPECT_EQ(added->imapHost(), dovecot.host());
    EXPECT_EQ(added->imapPort(), dovecot.implicitTlsPort());
    EXPECT_EQ(added->smtpPort(), smtp.implicitTlsPort());
    EXPECT_EQ(added->username(), "alice");
    EXPECT_EQ(added->name(), "Alice");
    // The fetched settings were used as they came: one autoconfig request, with host and ports
    // from documentFor.
    EXPECT_EQ(web.requests().size(), 1);

    // The same account with a wrong password: the server's refusal, and the
    // screen stays open.
    auto again = showAccountSetup(&window, AccountSetupInputs{
                                               .gateway = access,
                                               .existing = std::nullopt,
                                               .autoconfig = autoconfig::ProviderAutoconfig(),
                                               .clock = clock,
                                           });
    EXPECT_TRUE(veltrano::test::drainPostedEvents());
    // The first frame can still be a child of the window, so the frame whose state is shown is
    // used. If several are shown, the last one found wins.
    AccountSetupFrame *second = nullptr;
    for (AccountSetupFrame *f : window.findChildren<AccountSetupFrame *>())
        if (f->state().shown())
            second = f;
    ASSERT_TRUE(second);
    AccountSetupState &state = second->state();
    state.setText(SetupField::email, QStringLiteral("alice@example.com"));
    state.setText(SetupField::password, QStringLiteral("wrong"));
    runTask(state.submit());
    ASSERT_TRUE(state.statusMessage());
    // The wrong password must be reported as something other than the generic connection failure.
    EXPECT_NE(*state.statusMessage(), "Connection test failed. Check the server settings.");
    EXPECT_TRUE(state.shown());
    // cancel succeeds while the screen is shown, and the second flow then resolves to nullopt.
    EXPECT_TRUE(state.cancel());
    EXPECT_EQ(runTask(std::move(again)), std::nullopt);
    // Closes the gateway's sessions while the servers are still running.
    runTask(access.closeBrowsing());

    // The sign-ins were logged, but no secret, address or user name.
    const QString report = runTask(DiagnosticLog::report());
    EXPECT_FALSE(diagnostics.lines().isEmpty());
    // The password, the wrong password and the user name (also the local part of the address) must
    // not appear in the report in any letter case.
    for (const char *secret : {"secret", "wrong", "alice"})
        EXPECT_FALSE(report.contains(QLatin1String(secret), Qt::CaseInsensitive)) << secret;
}

} // namespace
} // namespace veltrano::setup::test
