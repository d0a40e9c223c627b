/*
 * Drives the Google desktop sign-in from start to finish against local fakes. A scripted opener
 * stands in for launching the browser. Raw HTTP exchanges play the browser returning to the
 * loopback redirect server. An HTTPS fake answers the token and user-info endpoints. Each test
 * arms the browser with browse() before run() or failure() builds a fresh sign-in through signIn()
 * and runs it. It then checks what the opener was asked to open, what the loopback server
 * answered, which requests reached the fake and which diagnostic events were recorded. The
 * loopback port is read from the opened address, so send() only works once the opener has been
 * asked.
 */
#include "mail/oauth/google_desktop_oauth_sign_in.h"

#include "mail/oauth/oauth_failure.h"
#include "mail/oauth/oauth_pkce_session.h"
#include "support/sequence_random_source.h"
#include "signin_test_support.h"
#include "support/qt_printers.h"
#include "support/raw_http_exchange.h"
#include "support/scripted_url_opener.h"
#include "support/failure_of.h"

#include <QPointer>
#include <QTimer>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

using namespace std::chrono_literals;

namespace veltrano {
namespace {

using test::kGoogleTokenPath;
using test::RawHttpExchange;
using Reply = test::HttpsFake::Reply;

// The identity client is pointed at this path on the HTTPS fake, and requestsTo() filters recorded
// requests by it.
const QString kUserInfoPath = QStringLiteral("/oauth2/v2/userinfo");
// A verified identity whose address differs from the first test's hint only in letter case, which
// shows that the account's address comes from this reply.
const QByteArray kVerifiedIdentity = R"({"email":"ann.real@gmail.com","verified_email":true,"id":"1"})";

// What the browser does once the authorization page is open: given the
// page's address, it sends requests to the loopback server.
using Browser = std::function<void(const QUrl &authorization)>;

// Each test gets its own fakes, opener and random source. The fields port, exchanges and server
// carry what happened inside the event loop out to the assertions that follow.
class GoogleSignInTest : public ::testing::Test {
protected:
    // Owns the HTTPS fake and the token client built on it. A test body can route a path again to
    // replace the routes the constructor set.
    test::OAuthFakeFixture f;
    // Collects the names of diagnostic events and lets tests assert that no secret text reached
    // any of them.
    test::DiagnosticsCapture diagnostics;
    // Records each address it is asked to open in `opened`. The `during` hook runs while it is
    // being asked, and `answer` and `raise` choose its result.
    test::ScriptedUrlOpener opener;
    SequenceRandomSource random;
    // Every request send() started, in order. They stay alive after run() returns so that their
    // status, headers and body can still be read.
    QList<std::shared_ptr<RawHttpExchange>> exchanges;
    // A weak pointer to whatever loopback server the sign-in made. It turns null once that server
    // is destroyed, which expectClosed() relies on.
    QPointer<LoopbackHttpServer> server;
    // Zero until the opener has been asked. After that it holds the port taken from the
    // redirect_uri of the opened address.
    quint16 port = 0;
    std::function<void(int)> chain; // requests sent one after another

    // By default the token exchange succeeds and the identity is verified, so each test only
    // reroutes the stage it wants to fail.
    GoogleSignInTest()
    {
        f.fake.route("POST", kGoogleTokenPath, Reply::json(200, test::tokenJson("g-access", "g-refresh")));
        f.fake.route("GET", kUserInfoPath, Reply::json(200, kVerifiedIdentity));
    }

    // Wires a new sign-in to the fixture's opener, fake token client, fake user-info endpoint and
    // random source. Each run gets a new object, so nothing from one run carries into the next.
    GoogleDesktopOAuthSignIn signIn(std::chrono::milliseconds timeout = 10s)
    {
        return GoogleDesktopOAuthSignIn({
            .clientId = QStringLiteral("g-client"),
            .clientSecret = QStringLiteral("g-secret"),
            .callbackTimeout = timeout,
            .launcher = ExternalOAuthAuthorizationLauncher(opener),
            .tokenClient = f.tokenClient(),
            .identityClient = IoGoogleOAuthIdentityClient(f.fake.url(kUserInfoPath),
                                                          test::TestCertificates::instance().clientConfiguration(),
                                                          {5s, 5s, 5s}),
            .random = &random,
            .server =
                [this](LoopbackHttpServer::Handler handler) {
                    // The factory is wrapped only to keep a weak pointer. Ownership of the server
                    // still passes back to the sign-in through `made`.
                    auto made = GoogleDesktopOAuthSignIn::loopbackServer(std::move(handler));
                    server = made.get();
                    return made;
                },
        });
    }

    // The browser acts once the opener has been asked, from the event loop.
    void browse(Browser browser)
    {
        // A zero-length timer defers the browser until the opener has returned and the sign-in is
        // waiting on the event loop, rather than running it inside the opener call.
        opener.during = [this, browser] {
            const QUrl authorization(opener.opened.last());
            port = quint16(QUrl(QUrlQuery(authorization).queryItemValue("redirect_uri", QUrl::FullyDecoded)).port());
            QTimer::singleShot(0, [browser, authorization] { browser(authorization); });
        };
    }
    // Sends `request` to the loopback server; `then` runs once it is answered.
    void send(const QByteArray &request, std::function<void()> then = {})
    {
        // The exchange is kept in `exchanges` so it lives until it is answered and can be
        // inspected later.
        exchanges << RawHttpExchange::start(port, request, std::move(then));
    }
    // Builds a minimal raw HTTP/1.1 request to the callback path. `verb` lets a test send the
    // right path with the wrong method.
    static QByteArray callbackRequest(const QByteArray &query, const QByteArray &verb = "GET")
    {
        return verb + " /oauth/google?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    }
    // Reads the state the sign-in generated from the authorization address, so a simulated
    // redirect can carry it back.
    static QByteArray stateOf(const QUrl &authorization)
    {
        return QUrlQuery(authorization).queryItemValue("state").toLatin1();
    }
    // The browser returning with a code and the request's own state.
    Browser answering(const QByteArray &code = "4%2F0Acode")
    {
        // The default code is percent-encoded, so the token form showing it decoded proves that
        // the callback query is decoded.
        return [this, code](const QUrl &authorization) {
            send(callbackRequest("code=" + code + "&scope=email&state=" + stateOf(authorization)));
        };
    }
    // Runs a whole sign-in for a fixed account id and returns the account, letting any failure
    // propagate. An empty hint means no address was typed.
    ClientAccount run(const QString &hint = {}, const QString &name = QStringLiteral("Ann"),
                      std::chrono::milliseconds timeout = 10s)
    {
        return test::runTask(signIn(timeout).signIn(QStringLiteral("acct-g"), name, hint));
    }
    // Like run(), but it returns the OAuthFailure the sign-in ended with so tests can check its
    // message and code.
    std::optional<OAuthFailure> failure(const QString &hint = {}, const QString &name = QStringLiteral("Ann"),
                                        std::chrono::milliseconds timeout = 10s)
    {
        return test::failureOf<OAuthFailure>(signIn(timeout).signIn(QStringLiteral("acct-g"), name, hint));
    }
    // The server is gone and its port refuses connections.
    void expectClosed()
    {
        EXPECT_TRUE(server.isNull() || !server->isListening());
        // A fresh connection to the same port must fail to connect. This shows the port was
        // released, not merely ignored.
        auto probe = RawHttpExchange::start(port, "GET /oauth/google HTTP/1.1\r\n\r\n");
        ASSERT_TRUE(test::waitUntil([&] { return probe->finished(); }));
        EXPECT_FALSE(probe->connected());
    }
    // Keeps the fake's recorded requests for one path in arrival order, so a test can count and
    // inspect calls to a single endpoint.
    QList<test::HttpsFake::Request> requestsTo(const QString &path) const
    {
        QList<test::HttpsFake::Request> out;
        for (const auto &request : f.fake.requests()) {
            if (request.path == path)
                out << request;
        }
        return out;
    }
};

TEST_F(GoogleSignInTest, SignsInThroughTheBrowserAndTheLoopbackRedirect)
{
    browse(answering());
    // The hint and the name both carry surrounding whitespace, so the expectations below show that
    // each is trimmed.
    const ClientAccount account = run(QStringLiteral("  Ann.Real@Gmail.com "), QStringLiteral("  Ann Example "));

    // The authorization request.
    ASSERT_EQ(opener.opened.size(), 1);
    const QUrl authorization(opener.opened[0]);
    EXPECT_EQ(authorization.path(), "/o/oauth2/v2/auth");
    const QUrlQuery query(authorization);
    // The first query item is pinned, so the order of parameters in the address is part of what is
    // checked.
    EXPECT_EQ(query.queryItems().first().first, "access_type");
    EXPECT_EQ(query.queryItemValue("client_id"), "g-client");
    EXPECT_EQ(query.queryItemValue("login_hint", QUrl::FullyDecoded), "Ann.Real@Gmail.com");
    const QString redirect = query.queryItemValue("redirect_uri", QUrl::FullyDecoded);
    // The redirect must use the numeric loopback address and the port the server actually bound.
    EXPECT_EQ(redirect, QStringLiteral("http://127.0.0.1:%1/oauth/google").arg(port));

    // The page the browser got.
    ASSERT_EQ(exchanges.size(), 1);
    const RawHttpExchange &page = *exchanges[0];
    EXPECT_EQ(page.status(), 200);
    // Header names are matched in varied case. The page must not be cached and may load nothing
    // but inline styles.
    EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(page.header("cache-control"), "no-store");
    EXPECT_EQ(page.header("Pragma"), "no-cache");
    EXPECT_EQ(page.header("Content-Security-Policy"), "default-src 'none'; style-src 'unsafe-inline'");
    EXPECT_TRUE(page.body().startsWith("<!DOCTYPE html>"));
    EXPECT_TRUE(page.body().contains("<h1>Return to Veltrano</h1><p>Google sign-in has returned to the app. "
                                     "You may close this tab.</p>"));

    // The code for tokens, with PKCE and the desktop secret.
    const auto token = requestsTo(kGoogleTokenPath);
    ASSERT_EQ(token.size(), 1);
    const QUrlQuery form = token[0].form();
    EXPECT_EQ(form.queryItemValue("code", QUrl::FullyDecoded), "4/0Acode");
    EXPECT_EQ(form.queryItemValue("redirect_uri", QUrl::FullyDecoded), redirect);
    // PKCE is checked by recomputing the challenge from the verifier sent to the token endpoint
    // and comparing it with the challenge in the authorization address.
    EXPECT_EQ(OAuthPkceSession::challengeFor(form.queryItemValue("code_verifier")), query.queryItemValue("code_challenge"));
    EXPECT_EQ(form.queryItemValue("client_secret"), "g-secret");
    EXPECT_FALSE(form.hasQueryItem("scope"));
    const auto identity = requestsTo(kUserInfoPath);
    ASSERT_EQ(identity.size(), 1);
    EXPECT_EQ(identity[0].header("authorization"), "Bearer g-access");

    // The account is named after what Google reports, not the hint, which
    // differs only in letter case.
    EXPECT_EQ(account.id(), "acct-g");
    EXPECT_EQ(account.email(), "ann.real@gmail.com");
    EXPECT_EQ(account.username(), "ann.real@gmail.com");
    EXPECT_EQ(account.name(), "Ann Example");
    EXPECT_EQ(account.oauthProvider(), "google");
    EXPECT_EQ(account.smtpPort(), 465);
    EXPECT_EQ(account.oauthAccessToken(), "g-access");
    EXPECT_EQ(account.oauthRefreshToken(), "g-refresh");

    // Exactly three events in stage order, none carrying data.
    EXPECT_EQ(diagnostics.events(), (QStringList{"google_oauth_callback_received", "google_oauth_token_received",
                                                 "google_oauth_identity_received"}));
    // No token, code (encoded or decoded), verifier, state, secret or fragment of the address may
    // appear in any recorded event.
    diagnostics.expectFreeOf({"g-access", "g-refresh", "4/0Acode", "0Acode", form.queryItemValue("code_verifier"),
                              query.queryItemValue("state"), "ann.real", "Ann.Real", "g-secret"});
    expectClosed();
}

// The browser may be signed in to another Google account than the one the
// user typed: that account is refused, and nothing of it is returned; with
// no address typed, the account chosen at Google is the one added.
TEST_F(GoogleSignInTest, TheAccountSignedInMustBeTheOneTyped)
{
    browse(answering());
    // This hint differs from the reported address by more than letter case, so the identity stage
    // refuses it after the token exchange.
    const auto refused = failure(QStringLiteral("ann@gmail.com"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message(), "Google signed in a different account than the address you entered. Sign in with "
                                  "that address, or leave the address blank to add the account you chose.");
    EXPECT_EQ(diagnostics.events().last(), "google_oauth_failure:identity.oauth_failure");
    expectClosed();
    diagnostics.expectFreeOf({"g-access", "g-refresh", "ann.real", "ann@gmail"});

    // The same fixture is reused for a second run. With no hint, whatever verified account the
    // identity reports is accepted.
    browse(answering());
    EXPECT_EQ(run().email(), "ann.real@gmail.com");
}

// Each pair has a malformed hint, or a name containing a line feed or carriage return. All of them
// get one message before any opener, server or event is involved.
TEST_F(GoogleSignInTest, ABadHintOrNameIsRefusedBeforeAnythingOpens)
{
    for (const auto &[hint, name] : QList<std::pair<QString, QString>>{
             {"ann@gmail", "Ann"},
             {"ann @gmail.com", "Ann"},
             {"<ann>@gmail.com", "Ann"},
             {"", "Ann\nExample"},
             {"ann@gmail.com", "Ann\r"},
         }) {
        const auto refused = failure(hint, name);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->message(), "Enter a valid email address or leave it blank, then continue.");
    }
    EXPECT_TRUE(opener.opened.isEmpty());
    EXPECT_TRUE(server.isNull());
    EXPECT_TRUE(diagnostics.events().isEmpty());

    // A hint of spaces is no hint.
    browse(answering());
    run(QStringLiteral(" \t "));
    EXPECT_FALSE(QUrlQuery(QUrl(opener.opened.last())).hasQueryItem("login_hint"));
}

TEST_F(GoogleSignInTest, OnlyAGetOfTheCallbackPathWithItsStateEndsTheWait)
{
    // Each stray request is answered before the next leaves; the real
    // redirect comes last, and a second redirect after it changes nothing.
    browse([this](const QUrl &authorization) {
        // The genuine redirect, carrying this sign-in's own state.
        const QByteArray good = callbackRequest("code=c&state=" + stateOf(authorization));
        // In order, these get 404: another path, a trailing slash, an uppercase path and a POST. A
        // bare line feed in the header gets 400, and a 9000-byte request line gets 431. The three
        // redirects below, with a missing, lowercased or doubled state, get 400.
        const QList<QByteArray> strays{
            "GET /oauth/other?code=c&state=" + stateOf(authorization) + " HTTP/1.1\r\n\r\n",
            "GET /oauth/google/?code=c HTTP/1.1\r\n\r\n",
            "GET /OAUTH/GOOGLE?code=c HTTP/1.1\r\n\r\n",
            callbackRequest("code=c&state=" + stateOf(authorization), "POST"),
            "GET /oauth/google?code=c HTTP/1.1\nHost: x\r\n\r\n",
            "GET /oauth/google?" + QByteArray(9'000, 'x') + " HTTP/1.1\r\n\r\n",
            // Any local program can reach the port: without this sign-in's
            // state a redirect is ignored, and answered with a page that
            // says the tab is not this sign-in's.
            callbackRequest("code=planted"),
            callbackRequest("code=planted&state=" + stateOf(authorization).toLower()),
            callbackRequest("code=planted&state=" + stateOf(authorization) + "&state=" + stateOf(authorization)),
        };
        // Each request leaves only after the previous one has been answered, so answers line up
        // with requests by index.
        chain = [this, strays, good](int index) {
            if (index < strays.size()) {
                send(strays[index], [this, index] { chain(index + 1); });
                return;
            }
            // The late redirect with a wrong state leaves only after the good one has been
            // answered, while the slowed token exchange is still running.
            send(good, [this] { send(callbackRequest("code=other&state=wrong")); });
        };
        chain(0);
    });
    f.fake.route("POST", kGoogleTokenPath,
                 Reply::json(200, test::tokenJson("g-access", "g-refresh")).inChunks(8, 30ms)); // time for the late redirect
    const ClientAccount account = run();
    EXPECT_EQ(account.email(), "ann.real@gmail.com");

    // Nine strays, the good redirect and the late one make 11.
    ASSERT_EQ(exchanges.size(), 11);
    const QList<int> expected{404, 404, 404, 404, 400, 431, 400, 400, 400, 200, 400};
    for (int i = 0; i < exchanges.size(); ++i) {
        // Some answers, the late redirect's above all, may still be in flight after run() returns,
        // so each one is awaited.
        ASSERT_TRUE(test::waitUntil([&] { return exchanges[i]->finished(); }));
        if (expected[i] == 431) // the server may close before reading all of it
            EXPECT_TRUE(exchanges[i]->status() == 431 || exchanges[i]->response().isEmpty()) << i;
        else
            EXPECT_EQ(exchanges[i]->status(), expected[i]) << i;
    }
    EXPECT_TRUE(exchanges[9]->body().endsWith(
        "<h1>Return to Veltrano</h1><p>Google sign-in has returned to the app. You may close this tab.</p>"));
    // Indices 6 to 8 are the redirects without the exact state and 10 is the late one. Each gets
    // the not-this-sign-in page under the same restrictive policy.
    for (const int foreign : {6, 7, 8, 10}) {
        EXPECT_TRUE(exchanges[foreign]->body().endsWith(
            "<h1>Return to Veltrano</h1><p>This tab does not belong to the Google sign-in in progress in "
            "Veltrano. You may close this tab.</p>"))
            << foreign;
        EXPECT_EQ(exchanges[foreign]->header("Content-Security-Policy"), "default-src 'none'; style-src 'unsafe-inline'");
    }
    // The exchange used the code from the good redirect, not a planted one.
    EXPECT_EQ(requestsTo(kGoogleTokenPath)[0].form().queryItemValue("code"), "c");
}

TEST_F(GoogleSignInTest, EachFailingStageIsRecordedWithItsCode)
{
    // `what` labels the case in failure output, `arrange` installs the fault, and `failureType` is
    // the stage-qualified suffix expected on the last event.
    struct Case {
        const char *what;
        std::function<void()> arrange;
        QString message;
        QString failureType;
    };
    const QList<Case> cases{
        {"no code",
         [this] { browse([this](const QUrl &a) { send(callbackRequest("state=" + stateOf(a))); }); },
         "The provider returned an invalid sign-in code.", "callback.oauth_failure"},
        {"cancelled at the provider",
         [this] { browse([this](const QUrl &a) { send(callbackRequest("error=access_denied&state=" + stateOf(a))); }); },
         "Mail sign-in was cancelled.", "callback.oauth_failure"},
        {"code refused",
         [this] {
             browse(answering());
             f.fake.route("POST", kGoogleTokenPath, Reply::json(400, R"({"error":"invalid_grant"})"));
         },
         "The provider did not renew mail sign-in.", "token_exchange.invalid_grant"},
        {"token endpoint down",
         [this] {
             browse(answering());
             f.fake.route("POST", kGoogleTokenPath, Reply(503).body("<html>busy</html>"));
         },
         "The provider did not renew mail sign-in.", "token_exchange.http_503"},
        {"page not opened",
         [this] {
             // No browser is armed, and the opener reports that the page could not open.
             opener.during = nullptr;
             opener.answer = false;
         },
         "The Google sign-in page could not open.", "authorize.oauth_failure"},
        {"page taken, then not opened after all",
         [this] {
             // The opener first accepts. On the next event-loop turn, every outcome callback it
             // holds is told that the page did not open after all.
             opener.during = [this] {
                 QTimer::singleShot(0, [this] {
                     for (const auto &outcome : opener.outcomes)
                         outcome(false);
                 });
             };
         },
         "The Google sign-in page could not open.", "authorize.oauth_failure"},
    };
    for (const Case &c : cases) {
        // Cases change the opener's answer and the token route, so both are reset before each
        // case.
        opener.answer = true;
        f.fake.route("POST", kGoogleTokenPath, Reply::json(200, test::tokenJson("g-access", "g-refresh")));
        c.arrange();
        const auto failed = failure();
        ASSERT_TRUE(failed) << c.what;
        EXPECT_EQ(failed->message(), c.message) << c.what;
        EXPECT_EQ(diagnostics.events().last(), "google_oauth_failure:" + c.failureType) << c.what;
        expectClosed();
    }
    // Every case fails before the identity stage, so the user-info endpoint is never called.
    EXPECT_EQ(requestsTo(kUserInfoPath).size(), 0);
    diagnostics.expectFreeOf({"g-access", "g-refresh"});
}

TEST_F(GoogleSignInTest, TheWaitForTheBrowserHasADeadline)
{
    // The user closes the browser: nothing ever arrives.
    const auto timedOut = failure({}, QStringLiteral("Ann"), 150ms);
    ASSERT_TRUE(timedOut);
    EXPECT_EQ(timedOut->message(), "Google sign-in timed out. Return to Veltrano and try again.");
    // A timeout is recorded as an authorize-stage failure and is the only event.
    EXPECT_EQ(diagnostics.events(), QStringList{"google_oauth_failure:authorize.oauth_failure"});
    // browse() was not used, so the port is read from the opened address here for expectClosed().
    port = quint16(QUrl(QUrlQuery(QUrl(opener.opened.last())).queryItemValue("redirect_uri", QUrl::FullyDecoded)).port());
    expectClosed();

    // A redirect well within the deadline is taken.
    browse(answering());
    EXPECT_EQ(run({}, QStringLiteral("Ann"), 2s).email(), "ann.real@gmail.com");
}

TEST_F(GoogleSignInTest, AFailingServerOrOpenerEndsTheSignIn)
{
    // The server reports failure from the event loop after the page has been opened.
    opener.during = [this] { QTimer::singleShot(0, [this] { Q_EMIT server->failed(); }); };
    const auto unreadable = failure();
    ASSERT_TRUE(unreadable);
    EXPECT_EQ(unreadable->message(), "The Google sign-in response could not be read.");
    EXPECT_EQ(diagnostics.events().last(), "google_oauth_failure:authorize.oauth_failure");

    // A platform failure of the opener passes on as it is, unrecorded.
    opener.during = nullptr;
    // The opener throws. The exception is expected to reach the caller unchanged, with no event
    // recorded.
    opener.raise = true;
    const int events = diagnostics.events().size();
    EXPECT_THROW(run(), std::runtime_error);
    EXPECT_TRUE(server.isNull());
    EXPECT_EQ(diagnostics.events().size(), events);
}

// Calls the identity client directly for each bad reply, then checks once inside a full sign-in
// that the identity stage is the one recorded.
TEST_F(GoogleSignInTest, TheIdentityMustBeAVerifiedAddress)
{
    const QString unverified = QStringLiteral("Google did not return a verified mailbox address.");
    const QString invalidData = QStringLiteral("Google returned invalid account data.");
    const QString unreadable = QStringLiteral("Google account details could not be read. Check the connection and try again.");
    const QString unidentified = QStringLiteral("Google could not identify the selected mailbox. Try sign-in again.");
    // A false, string-typed or missing flag, a malformed address or a non-string address count as
    // unverified. A top-level array or a 64 KiB address is invalid data. Non-JSON text, a byte
    // that is never valid UTF-8 or a stalled body is unreadable. An error status or a redirect is
    // unidentified.
    const QList<std::pair<Reply, QString>> cases{
        {Reply::json(200, R"({"email":"ann@gmail.com","verified_email":false})"), unverified},
        {Reply::json(200, R"({"email":"ann@gmail.com","verified_email":"true"})"), unverified},
        {Reply::json(200, R"({"email":"ann@gmail.com"})"), unverified},
        {Reply::json(200, R"({"email":"ann@gmail","verified_email":true})"), unverified},
        {Reply::json(200, R"({"email":["ann@gmail.com"],"verified_email":true})"), unverified},
        {Reply::json(200, R"(["ann@gmail.com"])"), invalidData},
        {Reply::json(200, "{\"email\":\"" + QByteArray(65'536, 'a') + "\"}"), invalidData},
        {Reply::json(200, "not json"), unreadable},
        {Reply::json(200, "{\"email\":\"\xff\"}"), unreadable},
        {Reply(200).body(R"({"email":"ann@gmail.com","verified_email":true})").stallAfterBodyBytes(5), unreadable},
        {Reply::json(401, R"({"error":"invalid_token"})"), unidentified},
        {Reply::redirect(302, QStringLiteral("https://elsewhere.example/")), unidentified},
    };
    for (const auto &[reply, message] : cases) {
        f.fake.route("GET", kUserInfoPath, reply);
        // A new client is built per case with short timeouts, so the stalled reply fails within
        // the test.
        const IoGoogleOAuthIdentityClient client(f.fake.url(kUserInfoPath),
                                                 test::TestCertificates::instance().clientConfiguration(),
                                                 {2s, 2s, 200ms});
        const auto failed = test::failureOf<OAuthFailure>(client.read(QStringLiteral("g-access")));
        ASSERT_TRUE(failed) << message.toStdString();
        EXPECT_EQ(failed->message(), message);
        // Every identity failure carries the generic failure code, whatever its message.
        EXPECT_EQ(failed->code(), "oauth_failure");
    }
    // A default-constructed client is expected to refuse an empty token, and one of 16385
    // characters, with the same message.
    const IoGoogleOAuthIdentityClient client;
    for (const QString &token : {QString(), QString(16'385, 't')}) {
        const auto failed = test::failureOf<OAuthFailure>(client.read(token));
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->message(), "Google returned invalid sign-in data.");
    }

    // Inside a sign-in, the identity stage is recorded.
    f.fake.route("GET", kUserInfoPath, Reply::json(200, R"({"email":"ann@gmail.com","verified_email":false})"));
    browse(answering());
    const auto failed = failure();
    ASSERT_TRUE(failed);
    EXPECT_EQ(diagnostics.events().last(), "google_oauth_failure:identity.oauth_failure");
}

TEST_F(GoogleSignInTest, TheConfiguredSignInNeedsClientIdAndSecret)
{
    ServiceSettings services = f.fake.serviceSettings();
    // An empty id, or a secret of only spaces, yields no configured sign-in.
    for (const auto &[id, secret] : QList<std::pair<QString, QString>>{{"", "s"}, {"id", " "}}) {
        services.googleClientId = id;
        services.googleClientSecret = secret;
        // The settings apply only while `scoped` lives, so each iteration sees its own values.
        test::ScopedServiceSettings scoped(services);
        EXPECT_EQ(configuredGoogleDesktopOAuthSignIn(opener), nullptr);
    }
    services.googleClientId = QStringLiteral("id");
    services.googleClientSecret = QStringLiteral("secret");
    test::ScopedServiceSettings scoped(services);
    EXPECT_NE(configuredGoogleDesktopOAuthSignIn(opener), nullptr);
}

} // namespace
} // namespace veltrano
