/*
 * Tests ClientAccount. Validation checks three groups in order, identity and credential, then
 * hosts, then ports, and throws a FormatError carrying the first failing group's sentence. Whether
 * a credential is present depends on the authentication method. The tests also cover the copy
 * helpers, the draft mailbox built from the IMAP settings, and two JSON forms: a public one
 * without secrets and a full one that fromJson reads back, applying defaults and throwing
 * TypeError on wrongly typed values.
 */
#include "core/errors.h"
#include "domain/client_account.h"

#include <gtest/gtest.h>

#include <functional>

namespace veltrano {
namespace {

// A valid password account; each test or case changes one copy of it.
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

// The exact messages validate throws for each group; the tests compare them word for word.
const QString kIdentity = QStringLiteral("Enter a valid email, username, display name, and sign-in credential.");
const QString kHosts = QStringLiteral("Server names must be hostnames, without a URL or path.");
const QString kPorts = QStringLiteral("Server ports must be between 1 and 65535.");

TEST(ClientAccount, ValidateReportsTheFirstFailingGroup)
{
    // A case changes a fresh copy of the base account. An empty sentence means validate must
    // accept it; otherwise it must throw that sentence.
    struct Case {
        const char *why;
        std::function<void(ClientAccount::Fields &)> change;
        QString sentence; // empty: valid
    };
    // An empty display name is accepted, while blank or control-bearing identity fields are not.
    const std::vector<Case> cases = {
        {"valid", [](auto &) {}, {}},
        {"empty name", [](auto &f) { f.name = ""; }, {}},
        {"oauth with only a refresh token",
         [](auto &f) {
             // With oauth2, an empty password passes as long as a provider and a refresh token are
             // set.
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
             // An access token without a provider is refused with the identity sentence.
             f.authentication = MailAuthentication::oauth2;
             f.oauthAccessToken = "a";
         },
         kIdentity},
        {"oauth without tokens",
         [](auto &f) {
             // A provider with neither an access nor a refresh token is refused in the same way.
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
             // All three groups fail here, yet only the identity sentence is reported, which fixes
             // the order in which the groups are checked.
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
    // Only FormatError is caught, so any other exception escapes the loop and fails the test.
    for (const Case &c : cases) {
        ClientAccount::Fields fields = passwordAccount();
        c.change(fields);
        const ClientAccount account(fields);
        try {
            account.validate();
            EXPECT_TRUE(c.sentence.isEmpty()) << c.why << ": accepted";
        } catch (const FormatError &error) {
            // A valid case that throws fails here too, because a non-empty message never equals
            // the empty sentence.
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
    // For oauth2 the credential is the access token: a password does not count, and adding the
    // token does.
    EXPECT_FALSE(ClientAccount(oauth).hasMailCredential());
    oauth.password = "ignored for oauth";
    EXPECT_FALSE(ClientAccount(oauth).hasMailCredential());
    oauth.oauthAccessToken = "a";
    EXPECT_TRUE(ClientAccount(oauth).hasMailCredential());

    const ClientAccount account(passwordAccount());
    const ClientAccount renamed = account.withName("Ada L.");
    EXPECT_EQ(renamed.name(), "Ada L.");
    // withName returns a changed copy, and equality compares field values, so renaming back yields
    // an equal account.
    EXPECT_EQ(renamed.withName("Ada"), account);

    const ClientAccount refreshed = ClientAccount(oauth).withOAuthTokens({"new-a", "new-r", 1'900'000'000});
    EXPECT_EQ(refreshed.oauthAccessToken(), "new-a");
    EXPECT_EQ(refreshed.oauthRefreshToken(), "new-r");
    EXPECT_EQ(refreshed.oauthExpiresAtEpochSeconds(), 1'900'000'000);
    // Passing "a", an empty refresh token and 0 gives back the original account, so all three
    // values are replaced and empty ones are not skipped.
    EXPECT_EQ(refreshed.withOAuthTokens({"a", "", 0}), ClientAccount(oauth));

    ClientAccount::Fields upper = passwordAccount();
    upper.imapHost = "IMAP.Example.COM";
    upper.imapStartTls = true;
    // The mailbox uses the lower-cased IMAP host, the IMAP port, the IMAP STARTTLS flag and the
    // user name.
    const DraftMailbox mailbox = ClientAccount(upper).draftMailbox();
    EXPECT_EQ(mailbox, DraftMailbox("imap.example.com", 993, true, "ada"));
    EXPECT_NE(mailbox, account.draftMailbox()) << "the STARTTLS flag is part of the identity";

    upper.imapPort = 0;
    // Building the mailbox rejects port 0 with a FormatError.
    EXPECT_THROW(ClientAccount(upper).draftMailbox(), FormatError);
}

// Collects keys in iteration order; the expected vectors below are in field order, so the tests
// require that order.
std::vector<std::string> keys(const json::Json &object)
{
    std::vector<std::string> out;
    for (const auto &item : object.items())
        out.push_back(item.key());
    return out;
}

TEST(ClientAccount, JsonFormsWithAndWithoutCredentials)
{
    const ClientAccount account(passwordAccount());
    const std::vector<std::string> publicKeys = {"id",       "email",        "name",         "username",
                                                 "imapHost", "smtpHost",     "imapPort",     "smtpPort",
                                                 "imapStartTls", "smtpStartTls", "authentication"};
    // The default form leaves out every credential, and a password account has no oauthProvider
    // key.
    const json::Json withoutSecrets = account.toJson();
    EXPECT_EQ(keys(withoutSecrets), publicKeys);
    EXPECT_EQ(withoutSecrets["authentication"], "password");
    EXPECT_EQ(withoutSecrets["imapPort"], 993);

    std::vector<std::string> allKeys = publicKeys;
    // The full form appends password, both tokens and the expiry after the public keys, and
    // reading it back gives an equal account.
    allKeys.insert(allKeys.end(), {"password", "oauthAccessToken", "oauthRefreshToken", "oauthExpiresAtEpochSeconds"});
    const json::Json withSecrets = account.toJson(true);
    EXPECT_EQ(keys(withSecrets), allKeys);
    EXPECT_EQ(ClientAccount::fromJson(withSecrets), account);

    ClientAccount::Fields oauthFields = passwordAccount();
    oauthFields.password = "";
    oauthFields.authentication = MailAuthentication::oauth2;
    oauthFields.oauthProvider = "microsoft_graph";
    oauthFields.oauthAccessToken = "access";
    oauthFields.oauthRefreshToken = "refresh";
    oauthFields.oauthExpiresAtEpochSeconds = 1'900'000'000;
    const ClientAccount oauth(oauthFields);
    // For oauth2 the public form adds oauthProvider after authentication but still leaves out the
    // tokens and expiry.
    EXPECT_EQ(oauth.toJson().dump(),
              R"({"id":"acct-1","email":"ada@example.com","name":"Ada","username":"ada","imapHost":"imap.example.com",)"
              R"("smtpHost":"smtp.example.com","imapPort":993,"smtpPort":465,"imapStartTls":false,"smtpStartTls":false,)"
              R"("authentication":"oauth2","oauthProvider":"microsoft_graph"})");
    EXPECT_EQ(ClientAccount::fromJson(oauth.toJson(true)), oauth);
    const std::string text = oauth.toJson().dump();
    // None of the secret values appears anywhere in the public text.
    for (const char *secret : {"access", "refresh", "1900000000"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

TEST(ClientAccount, FromJsonDefaultsAndTypeErrors)
{
    json::Json stored = ClientAccount(passwordAccount()).toJson(true);
    // The method name must match exactly; "OAUTH2" falls back to password rather than failing.
    stored["authentication"] = "OAUTH2";
    EXPECT_EQ(ClientAccount::fromJson(stored).authentication(), MailAuthentication::password) << "names are exact";
    stored["authentication"] = "oauth2";
    EXPECT_EQ(ClientAccount::fromJson(stored).authentication(), MailAuthentication::oauth2);

    // The public form lacks secrets: fromJson fills missing or null credentials with empty text
    // and expiry 0, and a missing authentication means password.
    json::Json sparse = ClientAccount(passwordAccount()).toJson();
    sparse.erase("authentication");
    sparse["oauthAccessToken"] = nullptr;
    const ClientAccount read = ClientAccount::fromJson(sparse);
    EXPECT_EQ(read.password(), QString());
    EXPECT_EQ(read.oauthAccessToken(), QString());
    EXPECT_EQ(read.oauthExpiresAtEpochSeconds(), 0);
    EXPECT_EQ(read.authentication(), MailAuthentication::password);

    const std::vector<std::function<void(json::Json &)>> damage = {
        [](json::Json &o) { o.erase("email"); },
        [](json::Json &o) { o["id"] = nullptr; },
        [](json::Json &o) { o["imapPort"] = "993"; },
        [](json::Json &o) { o["imapPort"] = 993.0; },
        [](json::Json &o) { o["smtpStartTls"] = 1; },
        [](json::Json &o) { o["password"] = 5; },
        [](json::Json &o) { o["oauthExpiresAtEpochSeconds"] = "0"; },
        [](json::Json &o) { o["authentication"] = true; },
        [](json::Json &o) { o = json::Json::array(); },
    };
    for (size_t i = 0; i < damage.size(); ++i) {
        // Each case starts from a new full object, so only one change is present when fromJson
        // runs.
        json::Json object = ClientAccount(passwordAccount()).toJson(true);
        damage[i](object);
        EXPECT_THROW(ClientAccount::fromJson(object), TypeError) << "case " << i;
    }
}

} // namespace
} // namespace veltrano
