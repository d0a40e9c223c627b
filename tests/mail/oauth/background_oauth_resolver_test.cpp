/*
 * Tests BackgroundOAuthResolver, which takes an account and a force flag, reads the stored account
 * list, refreshes due OAuth tokens through a provider refresher and writes them back. ListStore
 * supplies the read and write coroutines and lets a test change the list at a given read,
 * modelling an edit made while a token request runs. The fixture routes the fake's Microsoft token
 * endpoint to a fixed reply. The cases check that accounts needing nothing cause no request or
 * write, and that only the refreshed account is written. They also check that edits, deletions and
 * fresh sign-ins during a refresh are respected, and that failures propagate with storage
 * unchanged.
 */
#include "mail/oauth/background_oauth_resolver.h"

#include "core/errors.h"
#include "data/vaults/account_vault.h"
#include "mail/oauth/oauth_failure.h"
#include "oauth_test_support.h"
#include "support/memory_secure_store.h"
#include "support/async_test.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <functional>

namespace veltrano {
namespace {

using test::HttpsFake;
using Reply = HttpsFake::Reply;

// An account list in memory that counts its reads and writes; `beforeRead`
// changes the list just before a given read (1 = the first), standing in
// for whoever edits the vault while a token request runs.
struct ListStore {
    QList<ClientAccount> accounts;
    int reads = 0;
    int writes = 0;
    std::function<void(int read, QList<ClientAccount> &accounts)> beforeRead;
    // Runs before each write; throwing from it aborts the write before the counter or the list
    // changes.
    std::function<void()> failWrite;

    BackgroundOAuthResolver::ReadAccounts reader()
    {
        return [this]() -> QCoro::Task<QList<ClientAccount>> {
            ++reads;
            if (beforeRead)
                beforeRead(reads, accounts);
            // A named copy: GCC 12 moves from a member named in co_return.
            QList<ClientAccount> copy = accounts;
            co_return copy;
        };
    }
    BackgroundOAuthResolver::WriteAccounts writer()
    {
        return [this](QList<ClientAccount> list) -> QCoro::Task<void> {
            if (failWrite)
                failWrite();
            ++writes;
            accounts = std::move(list);
            co_return;
        };
    }
};

class ResolverTest : public ::testing::Test, protected test::OAuthFakeFixture {
protected:
    // Built on the fixture's token client and clock, so due and valid expiries are judged against
    // now().
    std::shared_ptr<OAuthAccountRefresher> microsoft = std::make_shared<MicrosoftOAuthAccountRefresher>(
        QStringLiteral("ms-client"), OAuthProviderConfiguration::microsoft(), tokenClient(), clock);
    ListStore store;
    BackgroundOAuthResolver resolver{store.reader(), store.writer(), {nullptr, microsoft}};

    // Every token request is answered 200 with the test token JSON, which newTokens() mirrors.
    ResolverTest() { fake.route("POST", test::kMicrosoftTokenPath, Reply::json(200, test::tokenJson())); }

    ClientAccount resolve(const ClientAccount &account, bool force = false)
    {
        return test::runTask(resolver.resolve(account, force));
    }
    qsizetype requests() const { return fake.requests().size(); }
    ProviderOAuthTokens newTokens() const
    {
        // The tokens that reply yields: new-access, new-refresh and an expiry of now plus 3600
        // seconds.
        return {QStringLiteral("new-access"), QStringLiteral("new-refresh"), now() + 3600};
    }
};

TEST_F(ResolverTest, AccountsThatNeedNothingAreReturnedAsTheyAre)
{
    // A password account comes back as given even when forced, and the store is never read.
    ClientAccount::Fields password = account("p", "", 0).fields();
    password.authentication = MailAuthentication::password;
    password.password = QStringLiteral("pw");
    const ClientAccount passwordAccount(password);
    EXPECT_EQ(resolve(passwordAccount, true), passwordAccount);
    EXPECT_EQ(store.reads, 0) << "nothing is read for a password account";

    // An account absent from the store comes back unchanged.
    const ClientAccount unsaved = account("new", "microsoft", 0);
    EXPECT_EQ(resolve(unsaved), unsaved);

    const ClientAccount yahoo = account("y", "yahoo", 0);
    // An expiry an hour away counts as valid. Matching is by id, so the caller's differing access
    // token is replaced by the stored copy.
    const ClientAccount valid = account("v", "microsoft", now() + 3'600);
    store.accounts = {yahoo, valid};
    EXPECT_EQ(resolve(account("y", "yahoo", 0, QStringLiteral("caller-copy"))), yahoo) << "the stored copy";
    EXPECT_EQ(resolve(valid), valid);
    EXPECT_EQ(requests(), 0);
    EXPECT_EQ(store.writes, 0);
}

TEST_F(ResolverTest, ExpiredTokensAreRefreshedAndOnlyTheyAreWrittenBack)
{
    const ClientAccount other = account("other", "microsoft", now() + 3'600);
    // An expiry 300 seconds away counts as due, so a request is made; the other account is written
    // back as it was.
    const ClientAccount due = account("a", "microsoft", now() + 300);
    store.accounts = {other, due};
    const ClientAccount result = resolve(due);
    EXPECT_EQ(requests(), 1);
    EXPECT_EQ(result, due.withOAuthTokens(newTokens()));
    EXPECT_EQ(store.writes, 1);
    EXPECT_EQ(store.accounts, (QList<ClientAccount>{other, due.withOAuthTokens(newTokens())}));
}

TEST_F(ResolverTest, ForcingNeedsTheCallerToHoldTheVaultsTokens)
{
    const ClientAccount stored = account("a", "microsoft", now() + 3'600, QStringLiteral("vault-access"));
    store.accounts = {stored};
    // The caller's copy is older than the vault's: the vault's tokens are
    // tried first, without a request.
    const ClientAccount stale = account("a", "microsoft", now() - 10, QStringLiteral("rejected-access"));
    // A forced resolve with a copy older than the vault's returns the vault's valid tokens without
    // a request. A request is made only when the caller already holds the vault's tokens.
    EXPECT_EQ(resolve(stale, true), stored);
    EXPECT_EQ(requests(), 0);
    // The caller holds the vault's tokens and the server rejected them.
    EXPECT_EQ(resolve(stored, true), stored.withOAuthTokens(newTokens()));
    EXPECT_EQ(requests(), 1);
}

TEST_F(ResolverTest, AnEditDuringTheRefreshIsKeptAndGainsTheNewTokens)
{
    const ClientAccount due = account("a", "microsoft", 0);
    store.accounts = {due};
    ClientAccount::Fields edited = due.fields();
    edited.name = QStringLiteral("Renamed");
    edited.imapHost = QStringLiteral("imap2.example.com");
    edited.smtpPort = 465;
    // Read 2 is the re-read after the token request, so swapping the list there stands for a
    // concurrent edit. The renamed host, port and name are kept and gain the new tokens, and
    // account b stays in place.
    store.beforeRead = [&](int read, QList<ClientAccount> &accounts) {
        if (read == 2)
            accounts = {account("b", "google", 0), ClientAccount(edited)};
    };
    const ClientAccount result = resolve(due);
    const ClientAccount expected = ClientAccount(edited).withOAuthTokens(newTokens());
    EXPECT_EQ(result, expected);
    ASSERT_EQ(store.accounts.size(), 2);
    EXPECT_EQ(store.accounts[1], expected);
    EXPECT_EQ(store.accounts[0].id(), "b");
}

TEST_F(ResolverTest, NothingIsWrittenForADeletedAccountOrOneThatGotOtherTokens)
{
    const ClientAccount due = account("a", "microsoft", 0);
    store.accounts = {due};
    store.beforeRead = [](int read, QList<ClientAccount> &accounts) {
        if (read == 2)
            accounts.clear();
    };
    // The account was deleted during the refresh, so the caller still gets the new tokens but
    // nothing is written.
    EXPECT_EQ(resolve(due), due.withOAuthTokens(newTokens()));
    EXPECT_EQ(store.writes, 0);
    EXPECT_TRUE(store.accounts.isEmpty());

    // A fresh sign-in stored its tokens while the refresh ran: they stay.
    const ClientAccount signedIn = account("a", "microsoft", now() + 3'600, QStringLiteral("signed-in"),
                                           QStringLiteral("signed-in-refresh"));
    store.accounts = {due};
    // The counter is reset so that read 2 again falls after this resolve's token request.
    store.reads = 0;
    store.beforeRead = [&](int read, QList<ClientAccount> &accounts) {
        if (read == 2)
            accounts = {signedIn};
    };
    // The signed-in tokens differ from those the refresh started with, so they are kept and
    // returned instead of the new ones.
    EXPECT_EQ(resolve(due), signedIn);
    EXPECT_EQ(store.writes, 0);
    EXPECT_EQ(store.accounts, QList<ClientAccount>{signedIn});
}

TEST_F(ResolverTest, FailuresPassOnUnchanged)
{
    const ClientAccount due = account("a", "microsoft", 0);
    store.accounts = {due};
    // A 400 invalid_grant reply surfaces as an OAuthFailure carrying that code, and the stored
    // list is untouched.
    fake.route("POST", test::kMicrosoftTokenPath, Reply::json(400, R"({"error":"invalid_grant"})"));
    try {
        resolve(due);
        ADD_FAILURE() << "no failure";
    } catch (const OAuthFailure &failure) {
        EXPECT_EQ(failure.code(), "invalid_grant");
    }
    EXPECT_EQ(store.accounts, QList<ClientAccount>{due});

    fake.route("POST", test::kMicrosoftTokenPath, Reply::json(200, test::tokenJson()));
    // The refresh succeeds but the write throws; the StateError reaches the caller and the list
    // stays as it was.
    store.failWrite = [] { throw StateError(QStringLiteral("storage refused")); };
    EXPECT_THROW(resolve(due), StateError);
    EXPECT_EQ(store.accounts, QList<ClientAccount>{due});

    BackgroundOAuthResolver unreadable(
        []() -> QCoro::Task<QList<ClientAccount>> {
            throw FormatError(QStringLiteral("damaged"));
            // The unreachable co_return makes the lambda a coroutine, so the FormatError is raised
            // inside the task and surfaces from resolve.
            co_return {};
        },
        store.writer(), {microsoft});
    EXPECT_THROW(test::runTask(unreadable.resolve(due)), FormatError);
}

TEST_F(ResolverTest, WithoutGoogleSettingsGoogleAccountsAreUsedAsStored)
{
    ServiceSettings services = servicesWithClients();
    // With the Google client secret cleared, even a forced resolve of an expired Google account
    // returns it as stored and sends no request.
    services.googleClientSecret.clear();
    test::ScopedServiceSettings scoped(services);
    const ClientAccount google = account("g", "google", 0);
    store.accounts = {google};
    BackgroundOAuthResolver configured(store.reader(), store.writer(),
                                       {configuredMicrosoftOAuthRefresher(), configuredGoogleDesktopOAuthRefresher()});
    EXPECT_EQ(test::runTask(configured.resolve(google, true)), google);
    EXPECT_EQ(requests(), 0);
}

TEST_F(ResolverTest, OverTheAccountVault)
{
    MemorySecureStore secure;
    const AccountVault vault(secure);
    const ClientAccount due = account("a", "microsoft", 0);
    test::runTask(vault.write({account("b", "microsoft", now() + 3'600), due}));
    // Built on the vault itself; after the refresh, the second stored entry holds the new tokens.
    const BackgroundOAuthResolver overVault(vault, {microsoft});

    EXPECT_EQ(test::runTask(overVault.resolve(due)), due.withOAuthTokens(newTokens()));
    EXPECT_EQ(test::runTask(vault.read())[1], due.withOAuthTokens(newTokens()));

    // Deleted while the token request runs: the stored value is not touched.
    ClientAccount::Fields dueAgain = due.fields();
    // A zero expiry makes the account due again, since the vault now holds refreshed tokens.
    dueAgain.oauthExpiresAtEpochSeconds = 0;
    test::runTask(vault.write({ClientAccount(dueAgain)}));
    // The answer trickles in, so the deletion lands while it is read.
    fake.route("POST", test::kMicrosoftTokenPath, Reply::json(200, test::tokenJson()).inChunks(8, std::chrono::milliseconds(40)));
    auto running = overVault.resolve(ClientAccount(dueAgain));
    ASSERT_TRUE(fake.waitForRequests(2));
    test::runTask(vault.write({}));
    // The snapshot shows that the late completion writes nothing, while the caller still receives
    // the new access token.
    const auto before = secure.rawSlots();
    EXPECT_EQ(test::runTask(std::move(running)).oauthAccessToken(), "new-access");
    EXPECT_EQ(secure.rawSlots(), before);
    EXPECT_TRUE(test::runTask(vault.read()).isEmpty());
}

} // namespace
} // namespace veltrano
