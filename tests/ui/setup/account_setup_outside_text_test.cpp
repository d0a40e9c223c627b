// The account setup screen meets outside text: the user name a provider's
// settings document gives, the address a provider sign-in reports, an
// account whose name came from another device through the mailbox, and a
// mail server that answers the sign-in check with hostile sentences. The
// fields hold each text as it came; no label, button, tool tip or title
// reads any of it as markup or mnemonic or leaves a direction control open;
// no server sentence is shown. Screenshots go to <build>/screenshots/.

#include "setup_fixture.h"

#include "mail/access/gateway_mail_access.h"
#include "support/hostile_server_scripts.h"
#include "support/screenshot.h"
#include "support/scripted_peer.h"
#include "support/widget_text_walk.h"
#include "ui/setup/show_account_setup.h"

#include <QAbstractButton>
#include <QLineEdit>

namespace veltrano::setup::test {
namespace {

using veltrano::test::hostileTexts;
using veltrano::test::WidgetTextWalk;

// A settings document whose IMAP and SMTP user name is `user`.
QString settingsWithUser(const QString &user)
{
    return QStringLiteral("<?xml version=\"1.0\"?><clientConfig version=\"1.1\"><emailProvider id=\"x\">"
                          "<domain>example.net</domain>"
                          "<incomingServer type=\"imap\"><hostname>imap.example.net</hostname><port>993</port>"
                          "<socketType>SSL</socketType><authentication>password-cleartext</authentication>"
                          "<username>%1</username></incomingServer>"
                          "<outgoingServer type=\"smtp\"><hostname>smtp.example.net</hostname><port>465</port>"
                          "<socketType>SSL</socketType><authentication>password-cleartext</authentication>"
                          "<username>%1</username></outgoingServer>"
                          "</emailProvider></clientConfig>")
        .arg(user.toHtmlEscaped());
}

class AccountSetupOutsideText : public AccountSetup {
protected:
    // The screen as a dialog over `in`.
    std::unique_ptr<AccountSetupFrame> show(AccountSetupInputs in)
    {
        auto frame = std::make_unique<AccountSetupFrame>(std::move(in), true, nullptr);
        frame->show();
        EXPECT_TRUE(veltrano::test::drainPostedEvents());
        return frame;
    }
    static QString field(AccountSetupFrame &frame, SetupField which)
    {
        const auto *edit = frame.findChild<QLineEdit *>(QStringLiteral("account-") + labelOf(which));
        return edit ? edit->text() : QStringLiteral("<none>");
    }
    static void click(AccountSetupFrame &frame, const char *name)
    {
        frame.findChild<QAbstractButton *>(QString::fromLatin1(name))->click();
    }
    // Walks the frame once nothing runs any more.
    void walkSettled(AccountSetupFrame &frame, const QString &where)
    {
        ASSERT_TRUE(waitUntil([&] { return !frame.state().busy(); })) << where.toStdString();
        walk.tree(frame, where);
    }

    WidgetTextWalk walk;
};

TEST_F(AccountSetupOutsideText, OutsideTextStaysInTheFieldsItCameIn)
{
    for (const QString &text : hostileTexts()) {
        SCOPED_TRACE(text.toStdString());
        const QString where = text.left(20);

        // A provider's settings document names the user.
        documents.insert(QStringLiteral("autoconfig.example.net"), settingsWithUser(text));
        std::unique_ptr<AccountSetupFrame> looked = show(inputs());
        looked->state().setText(SetupField::email, QStringLiteral("jane@example.net"));
        click(*looked, "account-find-settings");
        walkSettled(*looked, QStringLiteral("found settings ") + where);
        EXPECT_EQ(looked->state().statusMessage(), "Server settings found. Review them, then sign in.");
        EXPECT_EQ(field(*looked, SetupField::username), text);

        // A provider sign-in reports the address.
        AccountSetupInputs in = inputs({}, true);
        in.googleSignIn = [text](QString id, QString, QString) -> QCoro::Task<ClientAccount> {
            ClientAccount::Fields f = googleAccount().fields();
            f.id = id;
            f.email = text;
            f.username = text;
            co_return ClientAccount(f);
        };
        access->failures.push_back(std::make_exception_ptr(MailSignInRejected()));
        std::unique_ptr<AccountSetupFrame> signedIn = show(std::move(in));
        click(*signedIn, "google-sign-in");
        walkSettled(*signedIn, QStringLiteral("signed in ") + where);
        EXPECT_EQ(field(*signedIn, SetupField::email), text);
        EXPECT_EQ(signedIn->state().statusMessage(), MailSignInRejected().message());

        // A stored account holds them as its name and address (sender names
        // travel between devices through the mailbox).
        ClientAccount::Fields stored = passwordAccount().fields();
        stored.name = text;
        stored.email = text;
        std::unique_ptr<AccountSetupFrame> edited = show(inputs(ClientAccount(stored)));
        walkSettled(*edited, QStringLiteral("editing ") + where);
        EXPECT_EQ(field(*edited, SetupField::displayName), text);
        EXPECT_EQ(field(*edited, SetupField::email), text);
        if (text == hostileTexts().last())
            veltrano::test::saveScreenshot(*edited, QStringLiteral("account-setup-outside-text"));
    }
    EXPECT_EQ(walk.faults, QStringList()) << walk.faults.size() << " places misread outside text";
}

// The sign-in check against servers that put hostile sentences in their
// greetings, alerts and refusals: the IMAP cases, and an SMTP server that
// refuses the session after a good IMAP sign-in. The status line carries the
// program's own sentence, and no widget any of the servers' text.
TEST_F(AccountSetupOutsideText, AServersHostileSentenceIsNeverShown)
{
    using veltrano::test::HostileServerCase;
    using veltrano::test::kServerMark;
    using veltrano::test::ScriptedPeer;
    using veltrano::test::ScriptedPeerOptions;
    const QString login = QStringLiteral("A0001 LOGIN \"alice@example.org\" \"secret\"");
    const QString text = veltrano::test::hostileServerText();
    QList<HostileServerCase> cases = veltrano::test::hostileServerCases(login);
    const HostileServerCase smtpRefusal{
        "an outgoing server that refuses the session",
        QStringLiteral("S: * OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready\nC: ") + login +
            QStringLiteral("\nS: A0001 OK [CAPABILITY IMAP4rev1 MOVE UIDPLUS] signed in\n"
                           "C: A0002 LIST \"\" \"*\"\nS: * LIST (\\HasNoChildren) \"/\" INBOX\nS: A0002 OK done\n"
                           "C: A0003 STATUS INBOX (UNSEEN)\nS: * STATUS INBOX (UNSEEN 0)\nS: A0003 OK done\n"),
        OutgoingMailVerificationFailure().message()};
    cases.append(smtpRefusal);
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const HostileServerCase &hostile = cases.at(i);
        SCOPED_TRACE(hostile.name);
        ScriptedPeer imap(hostile.script, ScriptedPeerOptions::implicitTls());
        // A failed listing is tried again on a new session.
        imap.addConnection(hostile.script);
        ScriptedPeer smtp(QStringLiteral("S: 554-") + text + QStringLiteral("\nS: 554 ") + text,
                          ScriptedPeerOptions::implicitTls());
        gateway::MailGatewayOptions options;
        options.tls = veltrano::test::TestCertificates::instance().clientConfiguration();
        options.stepTimeout = std::chrono::seconds(10);
        options.operationLimit = std::chrono::seconds(10);
        // A policy of this check's own: no cooldown carries over.
        options.loginPolicy = std::make_shared<ImapLoginPolicy>(std::nullopt, clock);
        GatewayMailAccess gateway(std::make_shared<gateway::MailGateway>(gateway::AccountResolver{}, options));
        std::unique_ptr<AccountSetupFrame> frame = show(AccountSetupInputs{
            .gateway = gateway,
            .existing = std::nullopt,
            .autoconfig = autoconfig::ProviderAutoconfig(),
            .clock = clock,
        });
        AccountSetupState &state = frame->state();
        state.setText(SetupField::email, QStringLiteral("alice@example.org"));
        state.setText(SetupField::password, QStringLiteral("secret"));
        state.setText(SetupField::imapHost, imap.host());
        state.setText(SetupField::smtpHost, smtp.host());
        state.setText(SetupField::imapPort, QString::number(imap.port()));
        state.setText(SetupField::smtpPort, QString::number(smtp.port()));
        click(*frame, "account-submit");
        const QString where = QString::fromLatin1(hostile.name);
        walkSettled(*frame, where);

        EXPECT_TRUE((imap.transcript() + smtp.transcript()).contains(kServerMark)) << imap.transcript().toStdString();
        EXPECT_EQ(state.statusMessage(), hostile.sentence);
        EXPECT_TRUE(state.shown());
        EXPECT_EQ(walk.showing(kServerMark), QStringList());
        veltrano::test::saveScreenshot(*frame, QStringLiteral("account-setup-hostile-server-%1").arg(i + 1));
        EXPECT_TRUE(state.cancel());
        runTask(gateway.closeBrowsing());
    }
    EXPECT_EQ(walk.faults, QStringList()) << walk.faults.size() << " places misread outside text";
}

} // namespace
} // namespace veltrano::setup::test
