/*
 * Tests the PKCE session, which creates or restores a verifier and a state and derives the S256
 * code challenge from them. The session also builds the provider's authorization URL and extracts
 * the authorization code from the redirect it gets back. Tests either create a session from a
 * random source or restore one from fixed values, then call the URL builder and the code extractor
 * on it. Restoring validates the given values, so a bad verifier or state fails before any URL
 * exists. The failures checked are OAuthFailure values compared by their sentences.
 */
#include "mail/oauth/oauth_pkce_session.h"

#include "mail/oauth/oauth_failure.h"
#include "platform/random_source.h"
#include "support/sequence_random_source.h"
#include "support/failure_of.h"
#include "support/https_fake.h"
#include "support/qt_printers.h"

#include <QRegularExpression>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace veltrano {
namespace {

const QUrl kLoopback(QStringLiteral("http://127.0.0.1:4711/oauth/google"));
const QUrl kAppLink(QStringLiteral("veltrano://oauth/microsoft"));
const QString kState = QString(43, QLatin1Char('S'));
const QString kVerifier = QString(86, QLatin1Char('v'));

// A session restored from the fixed 86-character verifier and 43-character state, so its state and
// challenge are the same in every test.
OAuthPkceSession session()
{
    return OAuthPkceSession::restore(kVerifier, kState);
}

// Collects the query parameter names in the order they appear, keeping repeats, so the tests can
// check parameter order.
QStringList queryNames(const QUrl &uri)
{
    QStringList names;
    for (const auto &[name, value] : QUrlQuery(uri).queryItems())
        names << name;
    return names;
}

TEST(PkceSession, CreateDrawsVerifierThenStateFromTheSourceAndRestoreAcceptsThem)
{
    SequenceRandomSource random;
    const OAuthPkceSession created = OAuthPkceSession::create(random);
    // 96 bytes are drawn: 64 for the verifier and 32 for the state. Unpadded base64url turns 64
    // bytes into 86 characters (64 × 4 / 3 = 85.3, rounded up) and 32 bytes into 43.
    EXPECT_EQ(random.drawn(), 96u);
    EXPECT_EQ(created.codeVerifier().size(), 86);
    EXPECT_EQ(created.state().size(), 43);
    // Bytes 0..63 make the verifier, 64..95 the state.
    QByteArray first(64, '\0');
    for (int i = 0; i < 64; ++i)
        first[i] = char(i);
    EXPECT_EQ(created.codeVerifier(), QString::fromLatin1(first.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)));

    // A session from the system's secure source must pass the same checks as the one built from
    // the sequential source.
    const OAuthPkceSession secure = OAuthPkceSession::create(RandomSource::secure());
    for (const OAuthPkceSession &s : {created, secure}) {
        EXPECT_FALSE(s.state().contains(QLatin1Char('=')));
        // Restoring from the created values must give the same challenge. A SHA-256 digest is 32
        // bytes, hence 43 base64url characters.
        const OAuthPkceSession restored = OAuthPkceSession::restore(s.codeVerifier(), s.state());
        EXPECT_EQ(restored.codeChallenge(), s.codeChallenge());
        EXPECT_EQ(restored.codeChallenge().size(), 43);
    }
    // Two sessions drawn from the secure source must not share a state.
    EXPECT_NE(secure.state(), OAuthPkceSession::create(RandomSource::secure()).state());
}

TEST(PkceSession, ChallengeIsTheS256TransformOfRfc7636)
{
    // RFC 7636 appendix B.
    EXPECT_EQ(OAuthPkceSession::challengeFor(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
              QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
}

TEST(PkceSession, RestoreRefusesValuesOutsideTheAlphabetOrLengths)
{
    const QString invalid = QStringLiteral("The saved mail sign-in request is invalid.");
    struct Case {
        QString verifier;
        QString state;
        bool accepted;
    };
    // The first two cases sit on the accepted edges: 43 and 32 characters, and 256 and 256. Each
    // remaining case either steps one past a length bound or adds '=', '+', '/' or a non-ASCII
    // character, which lie outside the unpadded base64url alphabet.
    const QList<Case> cases{
        {QString(43, 'a'), QString(32, 'b'), true},
        {QString(256, '-'), QString(256, '_'), true},
        {QString(43, 'a'), QString(31, 'b'), false},
        {QString(42, 'a'), QString(32, 'b'), false},
        {QString(257, 'a'), QString(32, 'b'), false},
        {QString(43, 'a'), QString(257, 'b'), false},
        {QString(42, 'a') + '=', QString(32, 'b'), false},
        {QString(43, 'a'), QString(31, 'b') + '+', false},
        {QString(42, 'a') + '/', QString(32, 'b'), false},
        {QString(42, 'a') + QChar(0xE9), QString(32, 'b'), false},
    };
    for (const Case &c : cases) {
        // failureMessage yields "(no failure)" when the call returns normally, so accepted and
        // refused cases are compared the same way.
        const QString outcome = test::failureMessage([&] { OAuthPkceSession::restore(c.verifier, c.state); });
        EXPECT_EQ(outcome, c.accepted ? QStringLiteral("(no failure)") : invalid) << c.verifier.size() << "/" << c.state.size();
    }
}

TEST(PkceSession, AuthorizationUriCarriesTheParametersInOrder)
{
    // The HTTPS fake's service settings stay in effect for the rest of this test.
    test::HttpsFake fake;
    test::ScopedServiceSettings settings(fake.serviceSettings());
    const OAuthPkceSession s = session();

    // The login hint arrives padded with spaces and a line break; the decoded value checked below
    // shows it is trimmed.
    const QUrl google = s.authorizationUri(QStringLiteral("g-client"), QStringLiteral("  ann@example.com \n"),
                                           OAuthProviderConfiguration::google(), kLoopback);
    EXPECT_EQ(google.path(), QStringLiteral("/o/oauth2/v2/auth"));
    // Google's request starts with access_type and prompt, then the common parameters, and ends
    // with login_hint.
    EXPECT_EQ(queryNames(google),
              (QStringList{"access_type", "prompt", "client_id", "response_type", "redirect_uri", "response_mode", "scope",
                           "code_challenge", "code_challenge_method", "state", "login_hint"}));
    const QUrlQuery query(google);
    EXPECT_EQ(query.queryItemValue("access_type"), "offline");
    EXPECT_EQ(query.queryItemValue("prompt"), "consent");
    EXPECT_EQ(query.queryItemValue("redirect_uri", QUrl::FullyDecoded), kLoopback.toString());
    EXPECT_EQ(query.queryItemValue("code_challenge"), s.codeChallenge());
    EXPECT_EQ(query.queryItemValue("code_challenge_method"), "S256");
    EXPECT_EQ(query.queryItemValue("state"), kState);
    EXPECT_EQ(query.queryItemValue("login_hint", QUrl::FullyDecoded), "ann@example.com");
    // Form encoding: a space is "+", reserved characters are escaped.
    EXPECT_TRUE(google.query(QUrl::FullyEncoded)
                    .contains("scope=https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fuserinfo.email+https%3A%2F%2Fmail.google.com%2F"))
        << google.toString().toStdString();

    // A whitespace-only hint leaves login_hint out, and the Microsoft request starts directly with
    // client_id. Its custom-scheme redirect is passed through unchanged.
    const QUrl microsoft =
        s.authorizationUri(QStringLiteral("ms-client"), QStringLiteral(" \t "), OAuthProviderConfiguration::microsoft(), kAppLink);
    EXPECT_EQ(queryNames(microsoft).first(), "client_id");
    EXPECT_FALSE(QUrlQuery(microsoft).hasQueryItem("login_hint"));
    EXPECT_EQ(QUrlQuery(microsoft).queryItemValue("redirect_uri", QUrl::FullyDecoded), "veltrano://oauth/microsoft");

    // The client and redirect are checked before anything is built.
    EXPECT_EQ(test::failureMessage([&] {
                  // A plain-HTTP redirect to a non-loopback address is refused as a configuration
                  // error.
                  s.authorizationUri(QStringLiteral("id"), {}, OAuthProviderConfiguration::google(),
                                     QUrl(QStringLiteral("http://192.168.1.2:4711/oauth/google")));
              }),
              QStringLiteral("The mail sign-in configuration is invalid."));
}

TEST(PkceSession, AuthorizationCodeChecksTheRedirectThenTheStateThenTheAnswer)
{
    const QString invalidLink = QStringLiteral("The provider returned an invalid sign-in link.");
    const QString unverified = QStringLiteral("The mail sign-in response could not be verified.");
    const QString invalidCode = QStringLiteral("The provider returned an invalid sign-in code.");
    const QString admin =
        QStringLiteral("Your organization requires its Microsoft administrator to approve Veltrano for work email.");
    const QString cancelled = QStringLiteral("Mail sign-in was cancelled.");
    const QString incomplete = QStringLiteral("The provider did not complete mail sign-in.");
    const QString state = QStringLiteral("state=") + kState;
    // The 4,086 'x' characters plus the 11-character marker give 4,097 characters, with the marker
    // only at the very end. The case using it below ends as a cancellation, not as the
    // administrator sentence.
    const QString longDescription = QString(4'097 - 11, 'x') + QStringLiteral("AADSTS65004");

    // Order of checks: first the redirect must match. Scheme and host are compared
    // case-insensitively and an explicit default port is allowed, but the path is exact, and a
    // fragment, user info, a trailing slash or a repeated parameter is refused. Next the state
    // must equal the session's exactly, even when an error is returned. Form decoding applies, so
    // 4%2F0A%2Bb+c gives "4/0A+b c".
    struct Case {
        QUrl redirect;
        QString callback;
        QString outcome; // the code, or the failure's sentence
    };
    // Once the state matches, an error is mapped before the code is read, and a code must be 1 to
    // 8,192 characters. On Microsoft links, a description holding the AADSTS65004 marker or
    // "admin" in any letter case gives the administrator sentence. Otherwise access_denied means
    // cancelled, and any other error, even an empty one, means incomplete.
    const QList<Case> cases{
        {kLoopback, "http://127.0.0.1:4711/oauth/google?code=abc&" + state, "abc"},
        {kLoopback, "HTTP://127.0.0.1:4711/oauth/google?" + state + "&code=4%2F0A%2Bb+c", "4/0A+b c"},
        {QUrl("https://app.example/cb"), "https://APP.example:443/cb?code=x&" + state, "x"},
        {kAppLink, "VELTRANO://OAuth/microsoft?code=m&" + state, "m"},
        {kLoopback, "http://127.0.0.1:4712/oauth/google?code=abc&" + state, invalidLink},
        {kLoopback, "http://127.0.0.1:4711/oauth/Google?code=abc&" + state, invalidLink},
        {kLoopback, "http://127.0.0.1:4711/oauth/google?code=abc&" + state + "#frag", invalidLink},
        {kLoopback, "http://user@127.0.0.1:4711/oauth/google?code=abc&" + state, invalidLink},
        {kLoopback, "https://127.0.0.1:4711/oauth/google?code=abc&" + state, invalidLink},
        {kLoopback, "http://127.0.0.1:4711/oauth/google?code=abc&" + state + "&" + state, invalidLink},
        {kLoopback, "http://127.0.0.1:4711/oauth/google?code=a&code=b&" + state, invalidLink},
        {kAppLink, "veltrano://oauth/microsoft/?code=m&" + state, invalidLink},
        {kLoopback, "http://127.0.0.1:4711/oauth/google?code=abc", unverified},
        {kLoopback, "http://127.0.0.1:4711/oauth/google?code=abc&state=" + kState.toLower(), unverified},
        {kLoopback, "http://127.0.0.1:4711/oauth/google?code=abc&state=" + kState + "S", unverified},
        {kLoopback, "http://127.0.0.1:4711/oauth/google?error=access_denied&state=x", unverified},
        {kLoopback, "http://127.0.0.1:4711/oauth/google?" + state, invalidCode},
        {kLoopback, "http://127.0.0.1:4711/oauth/google?code=&" + state, invalidCode},
        {kLoopback, "http://127.0.0.1:4711/oauth/google?code=" + QString(8'193, 'c') + "&" + state, invalidCode},
        {kLoopback, "http://127.0.0.1:4711/oauth/google?code=" + QString(8'192, 'c') + "&" + state, QString(8'192, 'c')},
        {kLoopback, "http://127.0.0.1:4711/oauth/google?error=access_denied&code=abc&" + state, cancelled},
        {kAppLink, "veltrano://oauth/microsoft?error=invalid_request&error_description=AADSTS65004%3A+declined&" + state, admin},
        {kAppLink, "veltrano://oauth/microsoft?error=access_denied&error_description=Need+ADMIN+approval&" + state, admin},
        {kAppLink, "veltrano://oauth/microsoft?error=x&error_description=The+administrator+has+not+consented&" + state, admin},
        {kAppLink, "veltrano://oauth/microsoft?error=access_denied&error_description=" + longDescription + "&" + state, cancelled},
        {kAppLink, "veltrano://oauth/microsoft?error=server_error&" + state, incomplete},
        {kAppLink, "veltrano://oauth/microsoft?error=&" + state, incomplete},
    };
    const OAuthPkceSession s = session();
    for (const Case &c : cases) {
        // StrictMode parsing makes an improperly encoded callback invalid instead of silently
        // repairing it.
        const QUrl callback(c.callback, QUrl::StrictMode);
        QString outcome;
        try {
            outcome = s.authorizationCode(callback, c.redirect);
        } catch (const OAuthFailure &failure) {
            EXPECT_EQ(failure.code(), "oauth_failure");
            outcome = failure.message();
        }
        // Only the first 100 characters are compared and printed, so the 8,192-character code case
        // does not flood the output.
        EXPECT_EQ(outcome.left(100), c.outcome.left(100)) << c.callback.left(200).toStdString();
    }
}

} // namespace
} // namespace veltrano
