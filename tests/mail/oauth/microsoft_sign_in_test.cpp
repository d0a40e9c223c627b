/*
 * Tests finishing a Microsoft sign-in from an app launch link. A pending record holding state,
 * verifier and creation time sits in an in-memory secure store. recover() builds a sign-in over a
 * fixed launch link and runs recoverInitialCallback() against an HTTPS fake token endpoint. The
 * tests cover which links are ignored, and how the record's age and the redirect's state decide
 * between exchanging the code and failing. They also check when the record is removed, and how an
 * ID token in the token answer can refuse another account. Ages are measured against the fixture's
 * clock, the same one f.now() reads.
 */
#include "mail/oauth/microsoft_oauth_sign_in.h"

#include "mail/oauth/oauth_failure.h"
#include "platform/launch_link.h"
#include "signin_test_support.h"
#include "support/qt_printers.h"
#include "support/failure_of.h"

#include <gtest/gtest.h>

namespace veltrano {
namespace {

using test::kMicrosoftTokenPath;
using test::kPendingKey;
using Reply = test::HttpsFake::Reply;

// The state stored in the pending record. A redirect must carry exactly this text, letter case
// included.
const QString kState = QStringLiteral("St4te-of-the-sign-in_0123456789abcdefghijk");
// A 70-character verifier. The shorter one used later is refused as invalid.
const QString kVerifier = QString(60, QLatin1Char('V')) + QStringLiteral("-_verifier");
// The same message covers a missing record and one outside the allowed age.
const QString kExpired = QStringLiteral("Microsoft sign-in expired. Open Account settings and try again.");

class MicrosoftSignInTest : public ::testing::Test {
protected:
    test::OAuthFakeFixture f;
    // Holds the pending record under kPendingKey. Tests read and overwrite its raw slots and can
    // hook every access to it.
    MemorySecureStore secure;
    FixedLaunchLink link;

    // A successful token answer by default, so tests only reroute it to make the exchange fail.
    MicrosoftSignInTest() { f.fake.route("POST", kMicrosoftTokenPath, Reply::json(200, test::tokenJson("ms-access", "ms-refresh"))); }

    // Builds a fresh sign-in over the given launch link and runs its recovery. An empty result
    // means the link is not this redirect, and failures propagate as exceptions.
    std::optional<ClientAccount> recover(const QString &launchLink)
    {
        link = FixedLaunchLink(launchLink);
        const MicrosoftOAuthSignIn signIn(QStringLiteral("ms-client"), link, secure, f.tokenClient(), f.clock);
        return test::runTask(signIn.recoverInitialCallback());
    }
    // The failure of recover(); records a test failure when it succeeded.
    template <typename E = OAuthFailure> std::optional<E> recoverFailure(const QString &launchLink)
    {
        try {
            recover(launchLink);
        } catch (const E &failure) {
            return failure;
        }
        // Reached when recovery returned normally, whether or not it gave an account.
        ADD_FAILURE() << "the completion did not fail as expected";
        return std::nullopt;
    }
    // Stores a record with kState and the given verifier, created at `createdAt` seconds on the
    // fixture's clock.
    void storeRecord(qint64 createdAt, const QString &verifier = kVerifier)
    {
        test::storePending(secure, test::pendingJson(kState, verifier, createdAt));
    }
    bool recordStored() const { return secure.rawSlots().contains(kPendingKey); }
    // Builds the app-scheme address the provider redirects to after sign-in.
    static QString redirect(const QString &query) { return QStringLiteral("veltrano://oauth/microsoft?") + query; }
};

TEST_F(MicrosoftSignInTest, ALinkThatIsNotTheRedirectGivesNothingWithoutTouchingStorage)
{
    storeRecord(f.now());
    int storageCalls = 0;
    // Counts every store access, so even a read of the record for a link that is not the redirect
    // would show.
    secure.setFault([&](auto, const QString &) { ++storageCalls; });
    // In order: an empty link, another provider, a path with changed case, an extra path segment,
    // another host, another scheme, a port, and a malformed percent escape.
    for (const QString &launchLink : {QString(), QStringLiteral("veltrano://oauth/google?code=c&state=") + kState,
                                      QStringLiteral("veltrano://oauth/Microsoft?code=c&state=") + kState,
                                      QStringLiteral("veltrano://oauth/microsoft/extra?code=c"),
                                      QStringLiteral("veltrano://other/microsoft?code=c"),
                                      QStringLiteral("https://oauth/microsoft?code=c"),
                                      QStringLiteral("veltrano://oauth:99/microsoft?code=c"),
                                      QStringLiteral("veltrano://oauth/micro%ZZsoft")}) {
        EXPECT_FALSE(recover(launchLink).has_value()) << launchLink.toStdString();
    }
    EXPECT_EQ(storageCalls, 0);
    EXPECT_TRUE(f.fake.requests().isEmpty());
}

TEST_F(MicrosoftSignInTest, ACompletedSignInGivesTheAccountAndRemovesTheRecord)
{
    storeRecord(f.now() - 600); // the oldest record still served
    // Scheme and host in upper or mixed case are still accepted, unlike the path. The code is
    // percent-encoded and must reach the token form decoded.
    const auto account = recover(QStringLiteral("VELTRANO://OAuth/microsoft?code=M.C5_BAY.2%2Fcode&state=") + kState);

    ASSERT_TRUE(account.has_value());
    EXPECT_EQ(account->id(), "acct-1");
    EXPECT_EQ(account->email(), "ann@contoso.example");
    EXPECT_EQ(account->username(), "ann@contoso.example");
    EXPECT_EQ(account->name(), "Ann Example");
    EXPECT_EQ(account->oauthProvider(), "microsoft");
    EXPECT_EQ(account->imapPort(), 993);
    EXPECT_FALSE(account->imapStartTls());
    EXPECT_EQ(account->smtpHost(), OAuthProviderConfiguration::microsoft().smtpHost);
    EXPECT_EQ(account->oauthAccessToken(), "ms-access");
    EXPECT_EQ(account->oauthRefreshToken(), "ms-refresh");
    // Expiry is counted from the fixture's clock.
    EXPECT_EQ(account->oauthExpiresAtEpochSeconds(), f.now() + 3600);
    EXPECT_FALSE(recordStored());

    ASSERT_EQ(f.fake.requests().size(), 1);
    const QUrlQuery form = f.fake.requests()[0].form();
    EXPECT_EQ(form.queryItemValue("client_id"), "ms-client");
    EXPECT_EQ(form.queryItemValue("grant_type"), "authorization_code");
    EXPECT_EQ(form.queryItemValue("code", QUrl::FullyDecoded), "M.C5_BAY.2/code");
    EXPECT_EQ(form.queryItemValue("redirect_uri", QUrl::FullyDecoded), "veltrano://oauth/microsoft");
    EXPECT_EQ(form.queryItemValue("code_verifier"), kVerifier);
    // This exchange sends a scope and no client secret, unlike the Google desktop exchange.
    EXPECT_TRUE(form.hasQueryItem("scope"));
    EXPECT_FALSE(form.hasQueryItem("client_secret"));
}

TEST_F(MicrosoftSignInTest, AMissingOrExpiredRecordGivesTheExpiryMessage)
{
    const QString answer = redirect(QStringLiteral("code=c&state=") + kState);
    const auto missing = recoverFailure(answer);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->message(), kExpired);
    EXPECT_EQ(missing->code(), "oauth_failure");

    // 601 seconds old is one past the 600 allowed. A record 61 seconds in the future is one past
    // the 60 tolerated. Both records are removed.
    for (const qint64 age : {601, -61}) {
        storeRecord(f.now() - age);
        const auto expired = recoverFailure(answer);
        ASSERT_TRUE(expired);
        EXPECT_EQ(expired->message(), kExpired) << age;
        EXPECT_FALSE(recordStored()) << age;
    }
    // Creation times at both ends of the 64-bit range are refused as well, and their records
    // removed.
    for (const qint64 farAway : {std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max()}) {
        storeRecord(farAway);
        EXPECT_TRUE(recoverFailure(answer));
        EXPECT_FALSE(recordStored());
    }
    // No expired or missing record led to a token request.
    EXPECT_TRUE(f.fake.requests().isEmpty());

    storeRecord(f.now() + 60); // within the tolerated clock difference
    EXPECT_TRUE(recover(answer).has_value());
}

TEST_F(MicrosoftSignInTest, TheRecordGoesOnlyWhenTheRedirectCarriedItsState)
{
    struct Case {
        QString query;
        QString message;
        QString code;
        bool recordStays;
    };
    // An error or a missing code with the right state uses up the record. A lowercased, missing or
    // doubled state leaves it for the genuine redirect.
    const QList<Case> cases{
        {"error=access_denied&state=" + kState, "Mail sign-in was cancelled.", "oauth_failure", false},
        {"error=consent_required&error_description=AADSTS65004&state=" + kState,
         "Your organization requires its Microsoft administrator to approve Veltrano for work email.", "oauth_failure", false},
        {"code=c&state=" + kState.toUpper(), "The mail sign-in response could not be verified.", "oauth_failure", true},
        {"code=c", "The mail sign-in response could not be verified.", "oauth_failure", true},
        {"code=c&state=" + kState + "&state=" + kState, "The provider returned an invalid sign-in link.", "oauth_failure", true},
        {"state=" + kState, "The provider returned an invalid sign-in code.", "oauth_failure", false},
        {"code=c&state=" + kState, "The provider did not renew mail sign-in.", "invalid_grant", false},
    };
    // Any exchange is refused with invalid_grant. Only the last case gets that far, so exactly one
    // request is expected.
    f.fake.route("POST", kMicrosoftTokenPath, Reply::json(400, R"({"error":"invalid_grant","error_description":"AADSTS70000"})"));
    for (const Case &c : cases) {
        storeRecord(f.now());
        const auto failure = recoverFailure(redirect(c.query));
        ASSERT_TRUE(failure) << c.query.toStdString();
        EXPECT_EQ(failure->message(), c.message) << c.query.toStdString();
        EXPECT_EQ(failure->code(), c.code) << c.query.toStdString();
        EXPECT_EQ(recordStored(), c.recordStays) << c.query.toStdString();
    }
    EXPECT_EQ(f.fake.requests().size(), 1);
}

TEST_F(MicrosoftSignInTest, AnUnusableRecordFailsAndStays)
{
    // A malformed verifier cannot be restored.
    storeRecord(f.now(), QStringLiteral("short"));
    const auto invalid = recoverFailure(redirect(QStringLiteral("code=c&state=") + kState));
    ASSERT_TRUE(invalid);
    EXPECT_EQ(invalid->message(), "The saved mail sign-in request is invalid.");
    EXPECT_TRUE(recordStored());

    // A record holding only a version field is also unusable, and it also stays.
    secure.rawSlots()[kPendingKey] = QStringLiteral("{\"version\":1}");
    EXPECT_TRUE(recoverFailure(redirect(QStringLiteral("code=c&state=") + kState)));
    EXPECT_TRUE(recordStored());
    EXPECT_TRUE(f.fake.requests().isEmpty());
}

// The browser may be signed in to another Microsoft account than the one
// the sign-in was started for. Where the token answer names the account (an
// ID token), an account that it names by neither its address nor its
// sign-in name is refused and nothing is returned; letter case does not
// matter, and an ID token that cannot be read names nobody.
TEST_F(MicrosoftSignInTest, AnotherAccountThanTheOneEnteredIsRefused)
{
    // Builds a token with a fixed header and signature part, and the given claims as unpadded
    // base64url in the middle.
    const auto idToken = [](const QByteArray &claims) {
        return "eyJhbGciOiJSUzI1NiJ9." + claims.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals) +
               ".c2lnbmF0dXJl";
    };
    // Adds an id_token field to the token JSON by replacing its closing brace.
    const auto answer = [](const QByteArray &token) {
        QByteArray json = test::tokenJson("ms-access", "ms-refresh");
        json.chop(1);
        return json + R"(,"id_token":")" + token + "\"}";
    };
    const struct {
        const char *what;
        QByteArray idToken;
        bool accepted;
    } cases[] = {
        {"another account", idToken(R"({"preferred_username":"bob@contoso.example","tid":"t"})"), false},
        {"another account by both names", idToken(R"({"email":"bob@contoso.example","preferred_username":"bob@contoso.example"})"), false},
        {"an alias beside the sign-in name", idToken(R"({"email":"a.example@contoso.example","preferred_username":"ann@contoso.example"})"), true},
        {"the same account", idToken(R"({"preferred_username":"Ann@Contoso.Example"})"), true},
        {"no address in it", idToken(R"({"sub":"x"})"), true},
        {"not a token", "not-a-jwt", true},
    };
    for (const auto &c : cases) {
        f.fake.route("POST", kMicrosoftTokenPath, Reply::json(200, answer(c.idToken)));
        storeRecord(f.now());
        const QString launchLink = redirect(QStringLiteral("code=c&state=") + kState);
        if (c.accepted) {
            const auto account = recover(launchLink);
            ASSERT_TRUE(account) << c.what;
            EXPECT_EQ(account->email(), "ann@contoso.example") << c.what;
        } else {
            const auto refused = recoverFailure(launchLink);
            ASSERT_TRUE(refused) << c.what;
            EXPECT_EQ(refused->message(), "Microsoft signed in a different account than the address you entered. Open "
                                          "Account settings and sign in with that address.")
                << c.what;
        }
        EXPECT_FALSE(recordStored()) << c.what; // the redirect used the record up
    }
}

TEST_F(MicrosoftSignInTest, AnAccountThatFailsValidationIsNotReturned)
{
    // The record's email is emptied, so the account built from it fails validation with a
    // FormatError rather than an OAuthFailure.
    json::Json record = test::pendingJson(kState, kVerifier, f.now());
    record["email"] = "";
    test::storePending(secure, record);
    const auto failure = recoverFailure<FormatError>(redirect(QStringLiteral("code=c&state=") + kState));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message(), "Enter a valid email, username, display name, and sign-in credential.");
    EXPECT_FALSE(recordStored()); // the redirect used the record up
}

TEST_F(MicrosoftSignInTest, TheConfiguredSignInNeedsAnApplicationId)
{
    ServiceSettings services = f.fake.serviceSettings();
    // An id of only spaces counts as no id.
    services.microsoftClientId = QStringLiteral("  ");
    test::ScopedServiceSettings blank(services);
    EXPECT_EQ(configuredMicrosoftOAuthSignIn(link, secure), nullptr);

    services.microsoftClientId = QStringLiteral("ms-client");
    test::ScopedServiceSettings configured(services);
    const auto signIn = configuredMicrosoftOAuthSignIn(link, secure);
    ASSERT_NE(signIn, nullptr);
    // The configured sign-in uses the app-scheme redirect that the tests above build links for.
    EXPECT_EQ(signIn->redirectUri().toString(), "veltrano://oauth/microsoft");
}

} // namespace
} // namespace veltrano
