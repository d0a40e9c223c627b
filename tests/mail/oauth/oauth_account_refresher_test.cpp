#include "mail/oauth/oauth_account_refresher.h"

#include "mail/oauth/oauth_failure.h"
#include "oauth_test_support.h"
#include "support/async_test.h"
#include "support/failure_of.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace veltrano {
namespace {

using test::failureOf;
using test::HttpsFake;
using Reply = HttpsFake::Reply;

class RefresherTest : public ::testing::Test, protected test::OAuthFakeFixture {
protected:
    MicrosoftOAuthAccountRefresher microsoft{QStringLiteral("ms-client"), OAuthProviderConfiguration::microsoft(),
                                             tokenClient(), clock};

    qsizetype requests() const { return fake.requests().size(); }
    void answer(const Reply &reply, const QString &path = test::kMicrosoftTokenPath) { fake.route("POST", path, reply); }
};

TEST_F(RefresherTest, RefreshesWithinTheLastFiveMinutesOrWithoutAnAccessToken)
{
    answer(Reply::json(200, test::tokenJson()));
    struct Case {
        const char *name;
        ClientAccount account;
        bool force;
        bool refreshed;
    };
    const Case cases[] = {
        {"301 s left", account("a", "microsoft", now() + 301), false, false},
        {"300 s left", account("a", "microsoft", now() + 300), false, true},
        {"expired", account("a", "microsoft", now() - 1), false, true},
        {"expiry unknown", account("a", "microsoft", 0), false, true},
        {"no access token", account("a", "microsoft", now() + 86'400, QString()), false, true},
        {"forced", account("a", "microsoft", now() + 86'400), true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype before = requests();
        const ClientAccount result = test::runTask(microsoft.refreshIfNeeded(c.account, c.force));
        EXPECT_EQ(requests(), before + (c.refreshed ? 1 : 0));
        if (!c.refreshed) {
            EXPECT_EQ(result, c.account);
            continue;
        }
        ProviderOAuthTokens expected{QStringLiteral("new-access"), QStringLiteral("new-refresh"), now() + 3600};
        EXPECT_EQ(result, c.account.withOAuthTokens(expected)); // every other field kept
        EXPECT_EQ(fake.requests().constLast().form().queryItemValue(QStringLiteral("refresh_token")), "old-refresh");
    }
}

TEST_F(RefresherTest, AccountsItCannotServe)
{
    ClientAccount::Fields password = account("p", "yahoo", 0).fields();
    password.authentication = MailAuthentication::password;
    password.password = QStringLiteral("secret");
    const ClientAccount passwordAccount(password);
    EXPECT_EQ(test::runTask(microsoft.refreshIfNeeded(passwordAccount, true)), passwordAccount);

    const OAuthFailure unsupported = failureOf<OAuthFailure>(microsoft.refreshIfNeeded(account("g", "google", 0), false)).value();
    EXPECT_EQ(unsupported.message(), "This mail provider sign-in is not supported yet.");
    EXPECT_EQ(unsupported.code(), "oauth_failure");
    EXPECT_EQ(failureOf<OAuthFailure>(microsoft.refreshIfNeeded(account("a", "microsoft", 0, QStringLiteral("x"), QString()), false)).value().message(),
              "Mail sign-in needs to be renewed.");
    // Not due: a missing refresh token does not matter yet.
    const ClientAccount valid = account("a", "microsoft", now() + 3'600, QStringLiteral("x"), QString());
    EXPECT_EQ(test::runTask(microsoft.refreshIfNeeded(valid, false)), valid);
    EXPECT_EQ(requests(), 0);
}

TEST_F(RefresherTest, ConcurrentCallsForOneAccountShareOneRequest)
{
    answer(Reply::json(400, R"({"error":"invalid_grant"})").inChunks(5, std::chrono::milliseconds(20)));
    const ClientAccount due = account("a", "microsoft", 0);
    auto first = microsoft.refreshIfNeeded(due, false);
    auto second = microsoft.refreshIfNeeded(due, true);
    const OAuthFailure firstFailure = failureOf<OAuthFailure>(std::move(first)).value();
    const OAuthFailure secondFailure = failureOf<OAuthFailure>(std::move(second)).value();
    EXPECT_EQ(requests(), 1);
    EXPECT_EQ(firstFailure.code(), "invalid_grant");
    EXPECT_EQ(secondFailure.code(), "invalid_grant");
    EXPECT_EQ(secondFailure.message(), firstFailure.message());

    // The failed flight is over: the next call asks again, and a success is
    // shared the same way.
    answer(Reply::json(200, test::tokenJson()));
    auto third = microsoft.refreshIfNeeded(due, false);
    auto fourth = microsoft.refreshIfNeeded(due, false);
    auto other = microsoft.refreshIfNeeded(account("b", "microsoft", 0), false);
    const ClientAccount thirdResult = test::runTask(std::move(third));
    EXPECT_EQ(test::runTask(std::move(fourth)), thirdResult);
    EXPECT_EQ(thirdResult.oauthAccessToken(), "new-access");
    EXPECT_EQ(test::runTask(std::move(other)).id(), "b");
    EXPECT_EQ(requests(), 3); // one for "a", one for "b"
}

TEST_F(RefresherTest, GraphAndGoogleRefreshersUseTheirOwnConfiguration)
{
    answer(Reply::json(200, test::tokenJson()));
    answer(Reply::json(200, test::tokenJson("g-access", "")), test::kGoogleTokenPath);
    MicrosoftOAuthAccountRefresher graph(QStringLiteral("ms-client"), OAuthProviderConfiguration::microsoftGraph(),
                                         tokenClient(), clock);
    GoogleOAuthAccountRefresher google(QStringLiteral("g-client"), QStringLiteral("g-secret"), tokenClient(), clock);
    EXPECT_TRUE(graph.supports(account("a", "microsoft_graph", 0)));
    EXPECT_FALSE(graph.supports(account("a", "microsoft", 0)));
    EXPECT_FALSE(microsoft.supports(account("a", "microsoft_graph", 0)));
    EXPECT_TRUE(google.supports(account("a", "google", 0)));

    test::runTask(graph.refreshIfNeeded(account("a", "microsoft_graph", 0), false));
    const ClientAccount refreshed = test::runTask(google.refreshIfNeeded(account("g", "google", 0), false));
    EXPECT_EQ(refreshed.oauthAccessToken(), "g-access");
    EXPECT_EQ(refreshed.oauthRefreshToken(), "old-refresh");

    const auto sent = fake.requests();
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0].form().queryItemValue(QStringLiteral("scope"), QUrl::FullyDecoded),
              "Mail.ReadWrite Mail.Send User.Read offline_access");
    EXPECT_FALSE(sent[0].form().hasQueryItem(QStringLiteral("client_secret")));
    EXPECT_EQ(sent[1].path, test::kGoogleTokenPath);
    EXPECT_EQ(sent[1].form().queryItemValue(QStringLiteral("client_secret")), "g-secret");
    EXPECT_FALSE(sent[1].form().hasQueryItem(QStringLiteral("scope")));
    EXPECT_EQ(failureOf<OAuthFailure>(google.refreshIfNeeded(account("g", "google", 0, QStringLiteral("x"), QString()), false)).value().message(),
              "Google mail sign-in needs to be renewed.");
}

TEST_F(RefresherTest, FactoriesNeedTheProviderClientSettings)
{
    EXPECT_TRUE(configuredMicrosoftOAuthRefresher()->supports(account("a", "microsoft", 0)));
    EXPECT_TRUE(configuredMicrosoftGraphOAuthRefresher()->supports(account("a", "microsoft_graph", 0)));
    EXPECT_TRUE(configuredGoogleDesktopOAuthRefresher()->supports(account("a", "google", 0)));

    for (const QString &blank : {QString(), QStringLiteral(" \t")}) {
        ServiceSettings services = servicesWithClients();
        services.microsoftClientId = blank;
        services.googleClientSecret = blank;
        test::ScopedServiceSettings scoped(services);
        EXPECT_EQ(configuredMicrosoftOAuthRefresher(), nullptr);
        EXPECT_EQ(configuredMicrosoftGraphOAuthRefresher(), nullptr);
        EXPECT_EQ(configuredGoogleDesktopOAuthRefresher(), nullptr);
    }
    ServiceSettings noGoogleId = servicesWithClients();
    noGoogleId.googleClientId.clear();
    test::ScopedServiceSettings scoped(noGoogleId);
    EXPECT_EQ(configuredGoogleDesktopOAuthRefresher(), nullptr);
    EXPECT_NE(configuredMicrosoftOAuthRefresher(), nullptr);
}

} // namespace
} // namespace veltrano
