#include "core/errors.h"
#include "domain/client_account.h"

#include <gtest/gtest.h>

#include <functional>

namespace veltrano {
namespace {

ClientAccount::Fields passwordAccount()
{
    return {
        .id = "acct-1",
        .email = "ada@example.com",
        .name = "Ada",
        .username = "ada",
        .password = "secret",
        .imapHost = "imap.example.com",
        .smtpHost = "smtp.example.com",
        .imapPort = 993,
        .smtpPort = 465,
    };
}

const QString kIdentity = QStringLiteral("Enter a valid email, username, display name, and sign-in credential.");
const QString kHosts = QStringLiteral("Server names must be hostnames, without a URL or path.");
const QString kPorts = QStringLiteral("Server ports must be between 1 and 65535.");

TEST(ClientAccount, ValidateReportsTheFirstFailingGroup)
{
    struct Case {
        const char *why;
        std::function<void(ClientAccount::Fields &)> change;
        QString sentence; // empty: valid
    };
    const std::vector<Case> cases = {
        {"valid", [](auto &) {}, {}},
        {"empty name", [](auto &f) { f.name = ""; }, {}},
        {"oauth with only a refresh token",
         [](auto &f) {
             f.password = "";
             f.authentication = MailAuthentication::oauth2;
             f.oauthProvider = "google";
             f.oauthRefreshToken = "r";
         },
         {}},
        {"empty id", [](auto &f) { f.id = ""; }, kIdentity},
        {"control character in the id", [](auto &f) { f.id = "a\x01" "b"; }, kIdentity},
        {"delete character in the id", [](auto &f) { f.id = "a\x7f"; }, kIdentity},
        {"no dot after the at sign", [](auto &f) { f.email = "ada@localhost"; }, kIdentity},
        {"space in the address", [](auto &f) { f.email = "ada lovelace@example.com"; }, kIdentity},
        {"no-break space in the address", [](auto &f) { f.email = "ada\u00a0@example.com"; }, kIdentity},
        {"angle bracket in the address", [](auto &f) { f.email = "<ada@example.com>"; }, kIdentity},
        {"blank user name", [](auto &f) { f.username = " \u3000 "; }, kIdentity},
        {"no password", [](auto &f) { f.password = ""; }, kIdentity},
        {"line break in the name", [](auto &f) { f.name = "Ada\nBcc: x@y.z"; }, kIdentity},
        {"carriage return in the user name", [](auto &f) { f.username = "ada\r"; }, kIdentity},
        {"oauth without provider",
         [](auto &f) {
             f.authentication = MailAuthentication::oauth2;
             f.oauthAccessToken = "a";
         },
         kIdentity},
        {"oauth without tokens",
         [](auto &f) {
             f.authentication = MailAuthentication::oauth2;
             f.oauthProvider = "google";
         },
         kIdentity},
        {"slash in the IMAP host", [](auto &f) { f.imapHost = "imap.example.com/path"; }, kHosts},
        {"URL as the SMTP host", [](auto &f) { f.smtpHost = "https://smtp.example.com"; }, kHosts},
        {"leading hyphen", [](auto &f) { f.smtpHost = "-smtp.example.com"; }, kHosts},
        {"empty host", [](auto &f) { f.imapHost = ""; }, kHosts},
        {"port 0", [](auto &f) { f.imapPort = 0; }, kPorts},
        {"port 65536", [](auto &f) { f.smtpPort = 65536; }, kPorts},
        {"identity before hosts before ports",
         [](auto &f) {
             f.email = "x";
             f.imapHost = "a/b";
             f.imapPort = 0;
         },
         kIdentity},
        {"hosts before ports",
         [](auto &f) {
             f.imapHost = "a/b";
             f.imapPort = 0;
         },
         kHosts},
    };
    for (const Case &c : cases) {
        ClientAccount::Fields fields = passwordAccount();
        c.change(fields);
        const ClientAccount account(fields);
        try {
            account.validate();
            EXPECT_TRUE(c.sentence.isEmpty()) << c.why << ": accepted";
        } catch (const FormatError &error) {
            EXPECT_EQ(error.message(), c.sentence) << c.why;
        }
    }
}

TEST(ClientAccount, CredentialsCopiesAndDraftMailbox)
{
    ClientAccount::Fields oauth = passwordAccount();
    oauth.password = "";
    oauth.authentication = MailAuthentication::oauth2;
    oauth.oauthProvider = "microsoft";
    EXPECT_FALSE(ClientAccount(oauth).hasMailCredential());
    oauth.password = "ignored for oauth";
    EXPECT_FALSE(ClientAccount(oauth).hasMailCredential());
    oauth.oauthAccessToken = "a";
    EXPECT_TRUE(ClientAccount(oauth).hasMailCredential());

    const ClientAccount account(passwordAccount());
    const ClientAccount renamed = account.withName("Ada L.");
    EXPECT_EQ(renamed.name(), "Ada L.");
    EXPECT_EQ(renamed.withName("Ada"), account);

    const ClientAccount refreshed = ClientAccount(oauth).withOAuthTokens({"new-a", "new-r", 1'900'000'000});
    EXPECT_EQ(refreshed.oauthAccessToken(), "new-a");
    EXPECT_EQ(refreshed.oauthRefreshToken(), "new-r");
    EXPECT_EQ(refreshed.oauthExpiresAtEpochSeconds(), 1'900'000'000);
    EXPECT_EQ(refreshed.withOAuthTokens({"a", "", 0}), ClientAccount(oauth));

    ClientAccount::Fields upper = passwordAccount();
    upper.imapHost = "IMAP.Example.COM";
    upper.imapStartTls = true;
    const DraftMailbox mailbox = ClientAccount(upper).draftMailbox();
    EXPECT_EQ(mailbox, DraftMailbox("imap.example.com", 993, true, "ada"));
    EXPECT_NE(mailbox, account.draftMailbox()) << "the STARTTLS flag is part of the identity";

    upper.imapPort = 0;
    EXPECT_THROW(ClientAccount(upper).draftMailbox(), FormatError);
}

} // namespace
} // namespace veltrano
