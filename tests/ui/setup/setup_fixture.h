/*
 * Shared fixture for the account setup tests. It builds an AccountSetupState whose mail access,
 * provider lookup, clock, link launcher and window notice all point at members of the fixture, so
 * a test scripts the answers and then reads what the screen did. The lookup records every
 * requested URL in fetched and returns a document only for hosts listed in documents. Each closed
 * signal is counted into closed. The Google sign-in is wired only on request and records its
 * arguments in signInCalls. Tests call open, fill the form, run submit or another task with
 * runTask, then inspect the state and these members.
 */
#pragma once
// The account setup screen over a scripted mail access, a settings lookup
// that serves documents from a table (counting its requests), a scripted
// Google sign-in and a recording link opener.

#include "mail/content/web_link_launcher.h"
#include "support/async_test.h"
#include "support/manual_clock.h"
#include "support/qt_printers.h"
#include "support/scripted_mail_access.h"
#include "support/scripted_url_opener.h"
#include "ui/setup/account_setup_state.h"

#include <QHash>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

namespace veltrano::setup::test {

using veltrano::test::runTask;
using veltrano::test::waitUntil;

// A Google account with tokens and an expiry. The scripted sign-in below returns a copy of it
// under the requested id.
inline ClientAccount googleAccount()
{
    ClientAccount::Fields f;
    f.id = QStringLiteral("g1");
    f.email = QStringLiteral("jane@gmail.com");
    f.name = QStringLiteral("Jane");
    f.username = QStringLiteral("jane@gmail.com");
    f.imapHost = QStringLiteral("imap.gmail.com");
    f.smtpHost = QStringLiteral("smtp.gmail.com");
    f.imapPort = 993;
    f.smtpPort = 465;
    f.authentication = MailAuthentication::oauth2;
    f.oauthProvider = QStringLiteral("google");
    f.oauthAccessToken = QStringLiteral("access-token-secret");
    f.oauthRefreshToken = QStringLiteral("refresh-token-secret");
    f.oauthExpiresAtEpochSeconds = 1'900'000'000;
    return ClientAccount(f);
}

// A password account whose username equals its address, with both servers on one host, ports 993
// and 465, and neither STARTTLS flag set. The advanced-section test treats these values as the
// defaults to differ from.
inline ClientAccount passwordAccount()
{
    ClientAccount::Fields f;
    f.id = QStringLiteral("p1");
    f.email = QStringLiteral("sam@example.org");
    f.username = QStringLiteral("sam@example.org");
    f.password = QStringLiteral("stored-secret-pw");
    f.imapHost = QStringLiteral("mail.example.org");
    f.smtpHost = QStringLiteral("mail.example.org");
    f.imapPort = 993;
    f.smtpPort = 465;
    return ClientAccount(f);
}

class AccountSetup : public ::testing::Test {
protected:
    // Records what the closed signal delivered: how many times it fired and the last account,
    // which is nullopt for a close without one.
    struct Closed {
        int count = 0;
        std::optional<ClientAccount> account;
    };

    AccountSetupInputs inputs(std::optional<ClientAccount> existing = std::nullopt, bool withGoogle = false)
    {
        AccountSetupInputs in{
            .gateway = *access,
            .existing = std::move(existing),
            .autoconfig = autoconfig::ProviderAutoconfig(
                [this](QUrl uri) -> QCoro::Task<std::optional<QString>> {
                    // Every requested URL is recorded, whether or not it gets an answer.
                    fetched.append(uri.toString());
                    // The answer is chosen by host alone, so the path of the request does not
                    // matter.
                    co_return documents.contains(uri.host()) ? std::optional(documents.value(uri.host()))
                                                             : std::nullopt;
                }),
            .launcher = &launcher,
            .clock = clock,
            .windowNotice = [this](QString text) { notices.append(text); },
        };
        // Only a set privacyPage reaches the inputs; nullopt leaves the input at its default.
        if (privacyPage)
            in.privacyNotice = *privacyPage;
        // Without withGoogle, googleSignIn stays unset, and the screen then reports Google as not
        // configured.
        if (withGoogle)
            in.googleSignIn = [this](QString id, QString name, QString hint) -> QCoro::Task<ClientAccount> {
                signInCalls.append(QStringList{id, name, hint});
                // Checked after recording, so a refused sign-in still appears in signInCalls.
                if (signInFailure)
                    std::rethrow_exception(signInFailure);
                ClientAccount::Fields f = googleAccount().fields();
                // The id passed in is kept, so editing signs in again under the existing id.
                f.id = id;
                co_return ClientAccount(f);
            };
        return in;
    }
    std::unique_ptr<AccountSetupState> open(std::optional<ClientAccount> existing = std::nullopt,
                                            bool withGoogle = false)
    {
        auto state = std::make_unique<AccountSetupState>(inputs(std::move(existing), withGoogle));
        // Connected before the state is returned, so every close of this screen is counted.
        QObject::connect(state.get(), &AccountSetupState::closed, [this](std::optional<ClientAccount> account) {
            ++closed.count;
            closed.account = std::move(account);
        });
        return state;
    }
    // The hosts default to empty, so calling fill with two arguments clears both server fields and
    // leads submit into the lookup.
    static void fill(AccountSetupState &state, const QString &email, const QString &password,
                     const QString &imap = {}, const QString &smtp = {})
    {
        state.setText(SetupField::email, email);
        state.setText(SetupField::password, password);
        state.setText(SetupField::imapHost, imap);
        state.setText(SetupField::smtpHost, smtp);
    }

    std::shared_ptr<veltrano::test::ScriptedMailAccess> access = std::make_shared<veltrano::test::ScriptedMailAccess>();
    QHash<QString, QString> documents; // by host
    QStringList fetched;
    veltrano::test::ScriptedUrlOpener opener;
    // Declared after opener, which must already be constructed because the launcher is built from
    // it.
    content::WebLinkLauncher launcher{opener};
    ManualClock clock;
    QStringList notices;
    QList<QStringList> signInCalls;
    std::exception_ptr signInFailure;
    // The privacy page handed to the screen; none: the build's setting.
    std::optional<QString> privacyPage;
    Closed closed;
};

} // namespace veltrano::setup::test
