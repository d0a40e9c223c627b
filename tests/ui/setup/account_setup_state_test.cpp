// The account setup form: the lookup before a sign-in, validation, the
// account it builds, the failure texts, the Google sign-in, and editing
// without ever holding the stored secret in a field.

#include "setup_fixture.h"

#include "core/errors.h"
#include "domain/mail_failure.h"
#include "mail/oauth/oauth_failure.h"

#include <stdexcept>

namespace veltrano::setup::test {
namespace {

// The status expected whenever the lookup finds no document. It is kept in one place so every test
// compares against the same sentence.
const QString kNoSettings =
    QStringLiteral("No supported settings found. Enter the server details from your email provider.");
// The status expected for any port text that is not a whole number from 1 to 65535.
const QString kPorts = QStringLiteral("Server ports must be between 1 and 65535.");

// Builds a minimal provider document for the given domain, with IMAP on 143 and SMTP on 587, both
// using STARTTLS, and the local part of the address as the username. For "example.net" the hosts
// become imap.example.net and smtp.example.net.
QString configFor(const QString &domain)
{
    return QStringLiteral("<?xml version=\"1.0\"?><clientConfig version=\"1.1\"><emailProvider id=\"x\">"
                          "<domain>%1</domain>"
                          "<incomingServer type=\"imap\"><hostname>imap.%1</hostname><port>143</port>"
                          "<socketType>STARTTLS</socketType><authentication>password-cleartext</authentication>"
                          "<username>%EMAILLOCALPART%</username></incomingServer>"
                          "<outgoingServer type=\"smtp\"><hostname>smtp.%1</hostname><port>587</port>"
                          "<socketType>STARTTLS</socketType><authentication>password-cleartext</authentication>"
                          "<username>%EMAILLOCALPART%</username></outgoingServer>"
                          "</emailProvider></clientConfig>")
        .arg(domain);
}

// With both server fields blank, submit runs the lookup first and signs in only once a document
// supplies the hosts. The fixture has no document for example.org, so the first round has to stop
// at the status text.
TEST_F(AccountSetup, BothServersBlankLooksUpFirstAndSignsInOnlyWithSettings)
{
    auto state = open();
    fill(*state, QStringLiteral("jane@example.org"), QStringLiteral("pw"));
    runTask(state->submit());
    // The fixture answers only hosts listed in documents, so both requests here return nothing,
    // yet both are counted.
    EXPECT_EQ(fetched.size(), 2) << "both document addresses tried";
    EXPECT_EQ(state->statusMessage(), kNoSettings);
    EXPECT_TRUE(access->calls.isEmpty()) << "no sign-in without servers";
    EXPECT_EQ(closed.count, 0);
    EXPECT_FALSE(state->busy());

    // With a document the fields fill in, the advanced section opens, and
    // the sign-in follows at once.
    documents.insert(QStringLiteral("autoconfig.example.net"), configFor(QStringLiteral("example.net")));
    // Cleared so the second round's requests are not mixed with the first round's.
    fetched.clear();
    state->setText(SetupField::email, QStringLiteral("jane@example.net"));
    // Collapsed here so the later check shows that filling from the document reopens the section.
    state->setAdvancedExpanded(false);
    runTask(state->submit());
    ASSERT_EQ(access->verified.size(), 1);
    EXPECT_EQ(access->freshVerifications, 1) << "checked without the workspace's stored copy";
    const ClientAccount &verified = access->verified.front();
    EXPECT_EQ(verified.imapHost(), "imap.example.net");
    EXPECT_EQ(verified.smtpPort(), 587);
    EXPECT_TRUE(verified.imapStartTls());
    EXPECT_EQ(verified.username(), "jane");
    EXPECT_TRUE(state->advancedExpanded());
    EXPECT_EQ(state->advancedGeneration(), 1);
    EXPECT_EQ(closed.count, 1);
    // The closed signal carries an account equal to the one that was verified.
    EXPECT_EQ(closed.account, verified);
}

// An empty address stops before any request is made. A Yahoo address is filled from built-in
// settings without fetching anything.
TEST_F(AccountSetup, FindSettingsTexts)
{
    auto state = open();
    runTask(state->findSettings());
    EXPECT_EQ(state->statusMessage(), "Enter your email address first.");
    EXPECT_TRUE(fetched.isEmpty());

    // The surrounding spaces show that the address is trimmed before the provider is recognised.
    state->setText(SetupField::email, QStringLiteral(" jo@yahoo.com "));
    EXPECT_TRUE(state->usesYahooMail()) << "the Yahoo row shows as soon as the address is typed";
    runTask(state->findSettings());
    EXPECT_TRUE(fetched.isEmpty()) << "Yahoo is known by heart";
    EXPECT_EQ(state->text(SetupField::imapHost), "imap.mail.yahoo.com");
    EXPECT_TRUE(state->statusMessage()->startsWith(QStringLiteral("Yahoo settings found.")));
}

// One filled server is not enough to start a lookup; validation marks the missing server instead.
TEST_F(AccountSetup, OnlyImapFilledMakesNoLookupAndMarksSmtpRequired)
{
    auto state = open();
    fill(*state, QStringLiteral("jane@example.org"), QStringLiteral("pw"), QStringLiteral("imap.example.org"));
    runTask(state->submit());
    EXPECT_TRUE(fetched.isEmpty());
    EXPECT_EQ(state->fieldError(SetupField::smtpHost), "Required");
    EXPECT_EQ(state->fieldError(SetupField::imapHost), std::nullopt);
    EXPECT_TRUE(access->calls.isEmpty());

    // Blank after trimming counts as empty; the optional fields never fail.
    state->setText(SetupField::smtpHost, QStringLiteral("   "));
    state->setText(SetupField::password, QString());
    // Second round: a whitespace-only SMTP host and an empty password are both required, while the
    // display name and username stay free of errors.
    runTask(state->submit());
    EXPECT_EQ(state->fieldError(SetupField::smtpHost), "Required");
    EXPECT_EQ(state->fieldError(SetupField::password), "Required");
    EXPECT_EQ(state->fieldError(SetupField::displayName), std::nullopt);
    EXPECT_EQ(state->fieldError(SetupField::username), std::nullopt);
}

// Each value fails in one of three ways: it is not a number ("abc", "9 3"), it is beyond a 32-bit
// integer (11 digits) or beyond a 64-bit integer (23 digits), or it is outside 1 to 65535 ("0",
// "65536", "-1").
TEST_F(AccountSetup, PortsOutOfRangeOrNotNumbersGiveThePortSentence)
{
    for (const char *port : {"abc", "99999999999", "99999999999999999999999", "0", "65536", "-1", "9 3"}) {
        // A fresh screen for each port, so a status left by one value cannot carry over to the
        // next.
        auto state = open();
        fill(*state, QStringLiteral("jane@example.org"), QStringLiteral("pw"), QStringLiteral("imap.example.org"),
             QStringLiteral("smtp.example.org"));
        state->setText(SetupField::smtpPort, QString::fromLatin1(port));
        runTask(state->submit());
        EXPECT_EQ(state->statusMessage(), kPorts) << port;
        EXPECT_TRUE(access->calls.isEmpty()) << port;
        EXPECT_EQ(closed.count, 0) << port;
    }
}

// The id check at the end works like this: a clock reading of 1,000 ms gives 1,000,000 µs, which
// is written as "f4240".
TEST_F(AccountSetup, PasswordKeepsItsSpacesOtherFieldsAreTrimmed)
{
    auto state = open();
    state->setText(SetupField::displayName, QStringLiteral("  Jane Doe "));
    fill(*state, QStringLiteral(" jane@example.org "), QStringLiteral("  pass word  "),
         QStringLiteral(" imap.example.org "), QStringLiteral("smtp.example.org\t"));
    state->setText(SetupField::imapPort, QStringLiteral(" 993 "));
    runTask(state->submit());
    ASSERT_EQ(closed.count, 1);
    ASSERT_TRUE(closed.account);
    const ClientAccount &a = *closed.account;
    // The password is kept byte for byte, leading and trailing spaces included, while every other
    // field is trimmed.
    EXPECT_EQ(a.password(), "  pass word  ");
    EXPECT_EQ(a.email(), "jane@example.org");
    EXPECT_EQ(a.username(), "jane@example.org") << "a blank username defaults to the address";
    EXPECT_EQ(a.name(), "Jane Doe");
    EXPECT_EQ(a.imapHost(), "imap.example.org");
    EXPECT_EQ(a.smtpHost(), "smtp.example.org");
    EXPECT_EQ(a.imapPort(), 993);
    EXPECT_EQ(a.authentication(), MailAuthentication::password);
    // The id: the time in microseconds, lower-case hexadecimal.
    EXPECT_EQ(a.id(), QString::number(clock.now().toMSecsSinceEpoch() * 1000, 16));
}

// Choosing the encryption overwrites any typed port with the standard one. STARTTLS gives 587 for
// SMTP and 143 for IMAP; implicit TLS gives 465 and 993. The 2525 typed first is lost.
TEST_F(AccountSetup, EncryptionChoiceRewritesThePort)
{
    auto state = open();
    state->setText(SetupField::smtpPort, QStringLiteral("2525"));
    state->setSmtpStartTls(true);
    EXPECT_EQ(state->text(SetupField::smtpPort), "587");
    state->setSmtpStartTls(false);
    EXPECT_EQ(state->text(SetupField::smtpPort), "465");
    state->setImapStartTls(true);
    EXPECT_EQ(state->text(SetupField::imapPort), "143");
    state->setImapStartTls(false);
    EXPECT_EQ(state->text(SetupField::imapPort), "993");
}

// Each case pairs a scripted failure with the address and hosts the screen uses to pick its text.
// The Yahoo cases match by address domain, or by IMAP host in any letter case. The Zoho case
// matches on its SMTP host, while an IMAP host of mail.zoho.eu alone falls back to the generic
// text. An OAuthFailure shows its own message, and any other exception gives the general sentence.
TEST_F(AccountSetup, FailureTextsOfTypedSettings)
{
    struct Case {
        const char *name;
        QString email, imap, smtp;
        std::exception_ptr failure;
        QString expected;
    };
    // The generic text for a refused sign-in, used when no provider rule applies.
    const QString gateway = QStringLiteral("The mail server refused this sign-in. Try again later; if it continues, "
                                           "check this account\u2019s sign-in settings.");
    const Case cases[] = {
        {"yahoo address", QStringLiteral("jo@ymail.com"), QStringLiteral("imap.x.org"), QStringLiteral("smtp.x.org"),
         std::make_exception_ptr(MailSignInRejected()),
         QStringLiteral("Yahoo rejected the mail connection. Use the full Yahoo email address and a Yahoo app password "
                        "created under Account Security > External connections, then try again.")},
        {"yahoo host", QStringLiteral("jo@x.org"), QStringLiteral("IMAP.mail.yahoo.com"), QStringLiteral("smtp.x.org"),
         std::make_exception_ptr(OutgoingMailVerificationFailure()),
         QStringLiteral("Yahoo rejected the mail connection. Use the full Yahoo email address and a Yahoo app password "
                        "created under Account Security > External connections, then try again.")},
        {"zoho", QStringLiteral("jo@x.org"), QStringLiteral("imap.x.org"), QStringLiteral("SMTPPRO.zoho.eu"),
         std::make_exception_ptr(MailSignInRejected()),
         QStringLiteral("Zoho rejected the mail connection. In Zoho Mail, open Settings > Mail accounts > IMAP. If "
                        "IMAP says it is unavailable, your Zoho plan cannot be used with standard email clients. "
                        "Otherwise enable IMAP and use a Zoho app-specific password.")},
        {"not zoho", QStringLiteral("jo@x.org"), QStringLiteral("mail.zoho.eu"), QStringLiteral("smtp.x.org"),
         std::make_exception_ptr(MailSignInRejected()), gateway},
        {"oauth", QStringLiteral("jo@ymail.com"), QStringLiteral("imap.x.org"), QStringLiteral("smtp.x.org"),
         std::make_exception_ptr(OAuthFailure(QStringLiteral("Sign-in was cancelled."))),
         QStringLiteral("Sign-in was cancelled.")},
        {"other", QStringLiteral("jo@x.org"), QStringLiteral("imap.x.org"), QStringLiteral("smtp.x.org"),
         std::make_exception_ptr(std::runtime_error("socket 42 closed")),
         QStringLiteral("Connection test failed. Check the server settings.")},
    };
    // A fresh screen for each case, with the failure queued on the shared access for that case's
    // check.
    for (const Case &c : cases) {
        auto state = open();
        fill(*state, c.email, QStringLiteral("pw"), c.imap, c.smtp);
        access->failures.push_back(c.failure);
        runTask(state->submit());
        EXPECT_EQ(state->statusMessage(), c.expected) << c.name;
        EXPECT_EQ(closed.count, 0) << c.name;
        EXPECT_EQ(state->text(SetupField::imapHost), c.imap) << c.name << ": the input stays for another try";
        EXPECT_FALSE(state->busy()) << c.name;
    }
    // The Google sign-in shows the gateway's own text even for Yahoo.
    EXPECT_EQ(AccountSetupState::failureMessage(std::make_exception_ptr(MailSignInRejected()), false, true, true),
              gateway);
}

// submit(true) saves without a lookup or a server check, but it still applies the same validation.
TEST_F(AccountSetup, SaveWithoutCheckingClosesAtOnceButStillValidates)
{
    auto state = open();
    fill(*state, QStringLiteral("jane@example.org"), QStringLiteral("pw"));
    runTask(state->submit(true));
    EXPECT_TRUE(fetched.isEmpty()) << "no lookup offline";
    EXPECT_EQ(state->fieldError(SetupField::imapHost), "Required");

    fill(*state, QStringLiteral("jane@example.org"), QStringLiteral("pw"), QStringLiteral("https://x.org/imap"),
         QStringLiteral("smtp.x.org"));
    runTask(state->submit(true));
    // A scheme and a path in a host field fail before anything is saved.
    EXPECT_EQ(state->statusMessage(), "Server names must be hostnames, without a URL or path.");

    state->setText(SetupField::imapHost, QStringLiteral("imap.x.org"));
    runTask(state->submit(true));
    EXPECT_TRUE(access->calls.isEmpty());
    ASSERT_EQ(closed.count, 1);
    EXPECT_EQ(closed.account->imapHost(), "imap.x.org");
}

// While a check is held, cancel is refused and further submit or findSettings calls do nothing.
// Once the check fails, the screen is idle again and cancel closes with no account.
TEST_F(AccountSetup, NoClosingWhileACheckRunsAndOneActionAtATime)
{
    auto state = open();
    fill(*state, QStringLiteral("jane@example.org"), QStringLiteral("pw"), QStringLiteral("imap.x.org"),
         QStringLiteral("smtp.x.org"));
    // hold makes the scripted access pause each verification until release, so the busy state can
    // be observed.
    access->hold();
    auto checking = state->submit();
    ASSERT_TRUE(waitUntil([&] { return access->waiting() == 1; }));
    EXPECT_TRUE(state->busy());
    EXPECT_EQ(state->submitLabel(), "Signing in\u2026");
    EXPECT_EQ(state->statusMessage(), "Checking IMAP and SMTP sign-in\u2026");
    EXPECT_FALSE(state->cancel());
    runTask(state->submit());
    runTask(state->findSettings());
    // Still only one verification, so the second submit did nothing.
    EXPECT_EQ(access->verified.size(), 1);
    EXPECT_TRUE(fetched.isEmpty());
    // Queued before release, so the held check fails with this message.
    access->failures.push_back(std::make_exception_ptr(MailFailure(QStringLiteral("No route."), true)));
    access->release();
    runTask(std::move(checking));
    EXPECT_EQ(state->statusMessage(), "No route.");
    // Now that the screen is idle, cancel succeeds and emits closed without an account.
    EXPECT_TRUE(state->cancel());
    EXPECT_EQ(closed.count, 1);
    EXPECT_EQ(closed.account, std::nullopt);
}

// The screen is destroyed while its check is held. The task still runs to the end, and no closed
// signal is counted.
TEST_F(AccountSetup, ALateAnswerAfterTheScreenWentChangesNothing)
{
    auto state = open();
    fill(*state, QStringLiteral("jane@example.org"), QStringLiteral("pw"), QStringLiteral("imap.x.org"),
         QStringLiteral("smtp.x.org"));
    access->hold();
    auto checking = state->submit();
    ASSERT_TRUE(waitUntil([&] { return access->waiting() == 1; }));
    // The task object outlives the state that started it.
    state.reset();
    access->release();
    runTask(std::move(checking));
    EXPECT_EQ(closed.count, 0);
}

// When editing, the stored password never appears in the form and the field is optional. An empty
// field keeps the stored password; a typed one replaces it exactly as typed.
TEST_F(AccountSetup, EditingNeverCopiesTheStoredPasswordAndKeepsItUnlessANewOneIsTyped)
{
    auto state = open(passwordAccount());
    EXPECT_EQ(state->title(), "Edit email account");
    EXPECT_EQ(state->submitLabel(), "Save changes");
    EXPECT_TRUE(state->text(SetupField::password).isEmpty());
    EXPECT_FALSE(state->required(SetupField::password));
    EXPECT_FALSE(state->advancedExpanded()) << "default connection settings open collapsed";
    runTask(state->submit());
    ASSERT_EQ(closed.count, 1);
    EXPECT_EQ(*closed.account, passwordAccount()) << "unchanged form, unchanged account";

    auto retyped = open(passwordAccount());
    retyped->setText(SetupField::password, QStringLiteral("new pw "));
    runTask(retyped->submit());
    // The trailing space is kept, as for new accounts, and the id stays that of the edited
    // account.
    EXPECT_EQ(closed.account->password(), "new pw ");
    EXPECT_EQ(closed.account->id(), "p1");
}

// Starting from passwordAccount, any single change to these connection fields opens the advanced
// section. The "username case" row shows that comparing the username with the address is
// case-sensitive.
TEST_F(AccountSetup, AdvancedSectionOpensForNonDefaultConnectionSettings)
{
    struct Case {
        const char *name;
        std::function<void(ClientAccount::Fields &)> change;
    };
    const Case cases[] = {
        {"username", [](auto &f) { f.username = QStringLiteral("sam"); }},
        {"username case", [](auto &f) { f.username = QStringLiteral("Sam@example.org"); }},
        {"imap starttls", [](auto &f) { f.imapStartTls = true; }},
        {"smtp starttls", [](auto &f) { f.smtpStartTls = true; }},
        {"imap port", [](auto &f) { f.imapPort = 143; }},
        {"smtp port", [](auto &f) { f.smtpPort = 587; }},
    };
    for (const Case &c : cases) {
        // A fresh copy for each case, so the changes do not accumulate.
        ClientAccount::Fields f = passwordAccount().fields();
        c.change(f);
        EXPECT_TRUE(open(ClientAccount(f))->advancedExpanded()) << c.name;
    }
}

// Editing a Google account without typing a password keeps its provider, tokens and expiry; only
// the typed name changes.
TEST_F(AccountSetup, EditingAGoogleAccountKeepsItsSignIn)
{
    auto state = open(googleAccount());
    state->setText(SetupField::displayName, QStringLiteral("Jane D."));
    runTask(state->submit());
    ASSERT_EQ(closed.count, 1);
    const ClientAccount &saved = *closed.account;
    EXPECT_EQ(saved.authentication(), MailAuthentication::oauth2);
    EXPECT_EQ(saved.oauthProvider(), "google");
    EXPECT_EQ(saved.oauthAccessToken(), "access-token-secret");
    EXPECT_EQ(saved.oauthRefreshToken(), "refresh-token-secret");
    EXPECT_EQ(saved.oauthExpiresAtEpochSeconds(), 1'900'000'000);
    EXPECT_EQ(saved.name(), "Jane D.");

    // A typed password is an explicit switch to password sign-in.
    auto switched = open(googleAccount());
    switched->setText(SetupField::password, QStringLiteral("app-pw"));
    runTask(switched->submit());
    EXPECT_EQ(closed.account->authentication(), MailAuthentication::password);
    // The switch also drops the provider and the refresh token.
    EXPECT_TRUE(closed.account->oauthProvider().isEmpty());
    EXPECT_TRUE(closed.account->oauthRefreshToken().isEmpty());
}

// Without a googleSignIn input the screen reports Google as not configured. With it, each sign-in
// goes through the fixture's scripted function, which records the id, name and hint it receives.
TEST_F(AccountSetup, GoogleSignIn)
{
    EXPECT_FALSE(open()->googleConfigured());
    EXPECT_EQ(open()->vaultNote(), "Passwords are stored in this device\u2019s secure vault.");

    // An SMTP-only failure still returns the account, with the notice.
    auto state = open(std::nullopt, true);
    // The leading spaces show that the hint reaches the sign-in untrimmed.
    state->setText(SetupField::email, QStringLiteral("  hint@gmail.com"));
    access->failures.push_back(std::make_exception_ptr(OutgoingMailVerificationFailure()));
    runTask(state->signInWithGoogle());
    ASSERT_EQ(signInCalls.size(), 1);
    EXPECT_EQ(signInCalls[0][2], "  hint@gmail.com") << "the hint as typed";
    ASSERT_EQ(closed.count, 1);
    EXPECT_EQ(closed.account->oauthRefreshToken(), "refresh-token-secret");
    // The notice goes out through windowNotice, not through the status line.
    EXPECT_EQ(notices, QStringList{QStringLiteral(
                           "Google is connected. Sending could not be checked yet; Veltrano will retry when you send.")});

    // An IMAP failure keeps the screen open with the failure's own text.
    auto failing = open(std::nullopt, true);
    // This failure comes from the check after sign-in, not from the sign-in itself.
    access->failures.push_back(std::make_exception_ptr(MailFailure(QStringLiteral("IMAP said no."))));
    runTask(failing->signInWithGoogle());
    EXPECT_EQ(failing->statusMessage(), "IMAP said no.");
    // The email field now holds the address of the account the sign-in returned; nothing was typed
    // here.
    EXPECT_EQ(failing->text(SetupField::email), "jane@gmail.com");
    // Still 1 from the first sign-in, so this failure closed nothing.
    EXPECT_EQ(closed.count, 1);

    // Editing signs in again under the same id.
    auto editing = open(passwordAccount(), true);
    runTask(editing->signInWithGoogle());
    // The scripted sign-in receives the edited account's id as its first argument.
    EXPECT_EQ(signInCalls.back()[0], "p1");
    EXPECT_EQ(closed.account->id(), "p1");
    EXPECT_EQ(access->freshVerifications, access->verified.size()) << "every check used the tokens just received";

    // A refused sign-in shows its message and returns nothing.
    signInFailure = std::make_exception_ptr(OAuthFailure(QStringLiteral("Google sign-in was canceled.")));
    auto refused = open(std::nullopt, true);
    // The fixture rethrows signInFailure before building an account, so the screen only shows the
    // message.
    runTask(refused->signInWithGoogle());
    EXPECT_EQ(refused->statusMessage(), "Google sign-in was canceled.");
    EXPECT_FALSE(refused->busy());
}

// Each open goes through the launcher to the recording opener, and only failed opens raise a
// transientNotice, so the first Yahoo help open shows none.
TEST_F(AccountSetup, HelpLinksThatDoNotOpenGiveANotice)
{
    privacyPage = QStringLiteral("https://privacy.example/notice");
    auto state = open();
    QStringList shown;
    QObject::connect(state.get(), &AccountSetupState::transientNotice, [&](QString text) { shown.append(text); });
    state->openYahooHelp();
    // The opener's answer and raise switches make the second and third opens fail. Each failure
    // gives one notice naming its link, yet all three URLs are still recorded.
    opener.answer = false;
    state->openPrivacyNotice();
    opener.raise = true;
    state->openYahooHelp();
    EXPECT_EQ(opener.opened.size(), 3);
    EXPECT_TRUE(opener.opened[0].startsWith(QStringLiteral("https://")));
    EXPECT_EQ(opener.opened[1], QStringLiteral("https://privacy.example/notice"));
    EXPECT_EQ(shown, (QStringList{QStringLiteral("Could not open the privacy notice."),
                                  QStringLiteral("Could not open Yahoo help.")}));
}

// Without a privacy page of the build the shipped notice is asked for and
// nothing is opened; the default build names none.
TEST_F(AccountSetup, WithoutAPrivacyPageTheShippedNoticeIsShown)
{
    // Reads the build's compiled privacy link. The default-build round below runs only when that
    // link is an empty C string.
    const bool buildNamesNone = *ui::ProductLinks::privacyNotice == '\0';
    for (const bool defaultBuild : {false, true}) {
        if (defaultBuild && !buildNamesNone)
            continue;
        // nullopt leaves the input unset, so the build's setting applies; the other round hands in
        // an empty string explicitly. Both rounds must ask for the shipped notice instead of
        // opening a link.
        privacyPage = defaultBuild ? std::nullopt : std::optional(QString());
        auto state = open();
        int asked = 0;
        QObject::connect(state.get(), &AccountSetupState::privacyNoticeRequested, [&] { ++asked; });
        // Any notice here fails the test.
        QObject::connect(state.get(), &AccountSetupState::transientNotice, [](QString text) { ADD_FAILURE() << text.toStdString(); });
        state->openPrivacyNotice();
        EXPECT_EQ(asked, 1) << defaultBuild;
        EXPECT_TRUE(opener.opened.isEmpty()) << defaultBuild;
    }
}

// findSettings with an empty address sets a status, and any later text or encryption change clears
// it.
TEST_F(AccountSetup, AnyEditRemovesTheStatus)
{
    auto state = open();
    runTask(state->findSettings());
    ASSERT_TRUE(state->statusMessage());
    state->setText(SetupField::username, QStringLiteral("x"));
    EXPECT_EQ(state->statusMessage(), std::nullopt);
    runTask(state->findSettings());
    state->setImapStartTls(true);
    EXPECT_EQ(state->statusMessage(), std::nullopt);
}

// For each field, a very long string of unusual characters replaces a valid value. Both submit and
// findSettings must then end with a status and no verification, except for the password, which any
// text may fill.
TEST_F(AccountSetup, HostileTextInEveryFieldFailsCleanly)
{
    const QString hostile = QStringLiteral("\u202Eevil\u200F\x01\x1b[2J\n\r\t") + QString(10'000, QChar(u'\u05D0'));
    for (const SetupField field : {SetupField::displayName, SetupField::email, SetupField::password,
                                   SetupField::imapHost, SetupField::smtpHost, SetupField::username,
                                   SetupField::imapPort, SetupField::smtpPort}) {
        auto state = open();
        fill(*state, QStringLiteral("jane@example.org"), QStringLiteral("pw"), QStringLiteral("imap.x.org"),
             QStringLiteral("smtp.x.org"));
        state->setText(field, hostile);
        runTask(state->submit());
        runTask(state->findSettings());
        if (field == SetupField::password) {
            // Any text may be a password; it goes to the server unchanged.
            ASSERT_EQ(access->verified.size(), 1);
            EXPECT_EQ(access->verified.front().password(), hostile);
            // The access is shared across iterations, so its record is cleared before the next
            // field.
            access->verified.clear();
        } else {
            EXPECT_TRUE(access->verified.isEmpty()) << labelOf(field).toStdString();
            EXPECT_TRUE(state->statusMessage()) << labelOf(field).toStdString();
        }
        // Reset so a close in one iteration cannot leak into the next.
        closed = {};
    }
}

} // namespace
} // namespace veltrano::setup::test
