/*
 * Tests startMailAccess, the start-up step that completes a pending Microsoft sign-in from the
 * launch link, verifies the account, writes it to the vault and opens the mail cache. Each test
 * first stores what an earlier run would have left, such as vault accounts or a pending record in
 * secure storage, and then calls start() with a link. It then checks the token requests made to
 * the fake, the scripted access's calls, the vault and the "oauth-startup-status" sync meta. SetUp
 * must open LocalData before start() runs, because start() reads its settings; TearDown closes the
 * returned cache before closing the local data.
 */
#include "main/mail_access_startup.h"

#include "data/local/local_data.h"
#include "data/vaults/account_vault.h"
#include "domain/mail_failure.h"
#include "mail/oauth/signin_test_support.h"
#include "microsoft_sign_in_providers.h"
#include "support/scripted_mail_access.h"
#include "support/sequence_random_source.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace veltrano::test {
namespace {

const QString kState = QStringLiteral("St4te-of-the-sign-in_0123456789abcdefghijk");
const QString kVerifier = QString(60, QLatin1Char('V')) + QStringLiteral("-_verifier");
// The redirect's state equals kState, so it matches the pending record that pendingJson builds
// from kState.
const QString kRedirect = QStringLiteral("veltrano://oauth/microsoft?code=M.code&state=") + kState;

// A password account with fixed hosts and ports; the vault assertions compare whole accounts, so
// equal ids give equal values.
ClientAccount storedAccount(const QString &id)
{
    ClientAccount::Fields f;
    f.id = id;
    f.email = id + QStringLiteral("@example.com");
    f.username = id;
    f.password = QStringLiteral("secret");
    f.imapHost = QStringLiteral("imap.example.com");
    f.smtpHost = QStringLiteral("smtp.example.com");
    f.imapPort = 993;
    f.smtpPort = 465;
    return ClientAccount(f);
}

// The start-up of mail access over real local data, the OAuth fake for the
// Microsoft token endpoint and a scripted mail access for the verification.
class MailAccessStartupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Held in an optional because it can only be opened after the temporary directory has been
        // checked.
        local.emplace(runTask(LocalData::open(dir.path(), secure, f.clock)));
        // Every token POST succeeds with these tokens, so a completion fails only when its record,
        // its link or its verification fails.
        f.fake.route("POST", kMicrosoftTokenPath, HttpsFake::Reply::json(200, tokenJson("ms-access", "ms-refresh")));
        providers = microsoftSignInProviders(f, access);
    }
    void TearDown() override
    {
        // The cache can be null, as in the unopenable-cache test, so it is closed only when
        // present.
        if (services.cache)
            runTask(services.cache->close());
        local->close();
    }

    void start(const QString &launchLink)
    {
        // start() receives the link as though the process had been launched with it.
        const FixedLaunchLink link(launchLink);
        services = runTask(startMailAccess(link, dir.path(), local->settings(), secure, nullptr, f.clock, random,
                                           providers));
    }
    QList<ClientAccount> vault() { return runTask(AccountVault(secure).read()); }
    std::optional<QString> status() { return local->settings().syncMeta("oauth-startup-status"); }

    OAuthFakeFixture f;
    QTemporaryDir dir;
    MemorySecureStore secure;
    SequenceRandomSource random;
    std::optional<LocalData> local;
    std::shared_ptr<ScriptedMailAccess> access = std::make_shared<ScriptedMailAccess>();
    MailAccessProviders providers;
    MailAccessServices services;
};

TEST_F(MailAccessStartupTest, APendingMicrosoftSignInIsCompletedVerifiedAndStoredLast)
{
    // acct-1 is stored first and is hidden; the completion must clear that flag and move acct-1 to
    // the end.
    runTask(AccountVault(secure).write({storedAccount("acct-1"), storedAccount("other")}));
    local->settings().setSyncMeta("hidden-account:acct-1", "true");
    storePending(secure, pendingJson(kState, kVerifier, f.now()));
    start(kRedirect);

    ASSERT_EQ(f.fake.requests().size(), 1);
    EXPECT_EQ(f.fake.requests()[0].form().queryItemValue("code"), "M.code");
    // The signed-in account is verified before browsing is closed, and no other account is
    // touched.
    EXPECT_EQ(access->calls, (QStringList{"verify acct-1", "closeBrowsing"}));
    const QList<ClientAccount> accounts = vault();
    // "Stored last": other stays first, while acct-1 is rewritten behind it with the new access
    // token.
    ASSERT_EQ(accounts.size(), 2);
    EXPECT_EQ(accounts[0].id(), "other");
    EXPECT_EQ(accounts[1].id(), "acct-1");
    EXPECT_EQ(accounts[1].oauthAccessToken(), "ms-access");
    // Success stores no status sentence and removes the hidden flag.
    EXPECT_EQ(status(), std::nullopt);
    EXPECT_EQ(local->settings().syncMeta("hidden-account:acct-1"), std::nullopt);
    EXPECT_TRUE(services.cache);
    EXPECT_FALSE(services.cacheUnavailable);
}

TEST_F(MailAccessStartupTest, WithoutALinkNothingIsSentVerifiedOrWritten)
{
    storePending(secure, pendingJson(kState, kVerifier, f.now()));
    // Neither an empty link nor a Google redirect triggers the Microsoft completion, even though a
    // record is pending.
    for (const QString &link : {QString(), QStringLiteral("veltrano://oauth/google?code=c&state=") + kState}) {
        start(link);
        EXPECT_TRUE(f.fake.requests().isEmpty());
        EXPECT_TRUE(access->calls.isEmpty());
        EXPECT_TRUE(vault().isEmpty());
        EXPECT_EQ(status(), std::nullopt);
        // Each run's cache is closed and services are reset, so the next start() opens the cache
        // again.
        runTask(services.cache->close());
        services = {};
    }
}

// A failed completion leaves the vault as it was and stores one sentence.
TEST_F(MailAccessStartupTest, AFailedCompletionStoresItsSentenceAndLeavesTheVault)
{
    runTask(AccountVault(secure).write({storedAccount("other")}));
    const QString generic = QStringLiteral("Mail sign-in could not be completed. Open Account settings and try again.");
    // Each case sets whether a pending record exists, which failure the scripted verification
    // throws, and the single sentence expected in the status.
    const struct {
        const char *name;
        bool record;
        std::exception_ptr verification;
        QString sentence;
    } cases[] = {
        {"no pending record", false, nullptr, "Microsoft sign-in expired. Open Account settings and try again."},
        {"verification refused", true, std::make_exception_ptr(MailFailure("Mailbox operation failed.", true)),
         generic},
        {"SMTP refused", true, std::make_exception_ptr(OutgoingMailVerificationFailure()), generic},
    };
    for (const auto &c : cases) {
        if (c.record)
            storePending(secure, pendingJson(kState, kVerifier, f.now()));
        if (c.verification)
            access->failures.push_back(c.verification);
        start(kRedirect);
        EXPECT_EQ(status(), c.sentence) << c.name;
        // The vault keeps only the earlier account in every case; nothing from the failed
        // completion is written.
        EXPECT_EQ(vault(), QList<ClientAccount>{storedAccount("other")}) << c.name;
        runTask(services.cache->close());
        services = {};
    }
}

TEST_F(MailAccessStartupTest, AnUnopenableCacheOnlyDisablesIt)
{
    // A value in the cache key slot that is not a key: start() still returns, with a null cache
    // and cacheUnavailable set, instead of throwing.
    secure.rawSlots()["veltrano.mail-cache-key.v1"] = "not a key";
    start(QString());
    EXPECT_EQ(services.cache, nullptr);
    EXPECT_TRUE(services.cacheUnavailable);
}

} // namespace
} // namespace veltrano::test
