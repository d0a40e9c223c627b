// The gateway's pure rules: provider dispatch, the sign-in method, the
// connection failure categories and response codes, and what Graph failures
// become (also through graphRead with and without a resolver).

#include "core/net/socket_failure.h"
#include "mail/gateway/mail_provider.h"
#include "mail/imap/imap_error.h"
#include "mail/oauth/oauth_failure.h"
#include "gateway_test_support.h"

namespace veltrano::gateway {
namespace {

using namespace test_support;
using graph::GraphMailException;
using imap::ImapProtocolError;
using imap::StatusKind;

// Starts from passwordAccount's fields on port 993, so user, password, SMTP server and id stay the
// same in every case. Only the host, the OAuth provider and the authentication kind change from
// case to case. The provider defaults to an empty QString and the kind to password.
ClientAccount account(const QString &host, const QString &provider = QString(),
                      MailAuthentication kind = MailAuthentication::password)
{
    ClientAccount::Fields fields = passwordAccount(host, 993).fields();
    fields.oauthProvider = provider;
    fields.authentication = kind;
    return ClientAccount(fields);
}

TEST(MailProvider, GraphIsExactYahooAndGoogleAreFolded)
{
    struct Case {
        const char *host;
        const char *provider;
        bool graph, yahoo, google;
    };
    // The rows expect isGraph to need the provider spelled exactly "microsoft_graph": a capital
    // letter or a space before or after it makes it false. Yahoo and Google are expected to match
    // after spaces are trimmed and letter case is folded, from the host or from the provider.
    // "imap.gmail.com.example.org" expects no Google, so merely containing the Gmail host name is
    // not enough.
    const Case cases[] = {
        {"outlook.office365.com", "microsoft_graph", true, false, false},
        {"outlook.office365.com", "Microsoft_Graph", false, false, false},
        {"outlook.office365.com", " microsoft_graph", false, false, false},
        {"outlook.office365.com", "microsoft_graph ", false, false, false},
        {"  IMAP.Mail.YAHOO.com ", "", false, true, false},
        {"imap.yahoo.co.jp", "yahoo", false, true, false},
        {"imap.yahoomail.example", "", false, false, false}, // "yahoo" without a following dot
        {"mail.example.com", " Google ", false, false, true},
        {" IMAP.GMAIL.COM", "", false, false, true},
        {"imap.gmail.com.example.org", "", false, false, false},
    };
    for (const Case &c : cases) {
        // Labels any failure with its host and provider, because the loop alone does not show
        // which row broke.
        SCOPED_TRACE(std::string(c.host) + " / " + c.provider);
        const ClientAccount a = account(QString::fromLatin1(c.host), QString::fromLatin1(c.provider));
        // All three checks run on every row, so each row also asserts that the other two providers
        // are false. For example, the Yahoo host row expects both isGraph and isGoogle to be
        // false.
        EXPECT_EQ(isGraph(a), c.graph);
        EXPECT_EQ(isYahoo(a), c.yahoo);
        EXPECT_EQ(isGoogle(a), c.google);
    }
}

TEST(MailProvider, SignInMethodFollowsKindProviderAndHost)
{
    using M = ImapSignInMethod;
    const MailAuthentication oauth = MailAuthentication::oauth2;
    struct Case {
        ClientAccount account;
        M method;
    };
    // Expected mapping with oauth2: a "yahoo" provider on a Yahoo host gives YahooOAuthBearer.
    // "google" on that same Yahoo host, and "microsoft" on Outlook, give XOAuth2. With password
    // sign-in, a Yahoo host (spaced and mixed case) gives YahooPassword. A "yahoo" provider on
    // another host still gives Login.
    const Case cases[] = {
        {account(QStringLiteral("imap.mail.yahoo.com"), QStringLiteral("yahoo"), oauth), M::YahooOAuthBearer},
        {account(QStringLiteral("imap.mail.yahoo.com"), QStringLiteral("google"), oauth), M::XOAuth2},
        {account(QStringLiteral("outlook.office365.com"), QStringLiteral("microsoft"), oauth), M::XOAuth2},
        {account(QStringLiteral(" Imap.Mail.Yahoo.com")), M::YahooPassword},
        {account(QStringLiteral("mail.example.com"), QStringLiteral("yahoo")), M::Login},
        {account(QStringLiteral("mail.example.com")), M::Login},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.account.imapHost().toStdString());
        EXPECT_EQ(imapSignInMethod(c.account), c.method);
    }
}

// A NO answer to LOGIN. The response code defaults to empty, so rows that pass only text check
// that the classifier reads the text itself.
ImapProtocolError refusal(const QString &text, const QString &code = QString())
{
    return ImapProtocolError(StatusKind::No, text, code, QStringLiteral("LOGIN"));
}

TEST(ImapFailureCategory, FirstRuleThatAppliesNamesTheFailure)
{
    // The connect and starttls rows pass literal stage names, and each of their expected
    // categories starts with that name. For example, a Tls-stage timeout passed with "starttls"
    // gives "starttls_timeout".
    const QString authenticate = QString::fromLatin1(kAuthenticateStage);
    struct Case {
        const char *name;
        std::function<void()> raise;
        QString stage;
        QString category;
    };
    // Each row names the first rule that applies, so order matters. The AUTHENTICATIONFAILED code
    // with "too many attempts" text expects limited, not rejected. "[ALERT] [LIMIT]" passed with
    // code ALERT is still limited, so the text's later brackets are read too. "Rate Limit
    // exceeded" and "Temporary System Problem" carry no code and are matched in mixed case. A BAD
    // status expects provider_error, not rejected.
    const Case cases[] = {
        {"time-out", [] { throw net::timeoutFailure(net::NetStage::Greeting); }, "connect", "connect_timeout"},
        {"time-out while upgrading", [] { throw net::timeoutFailure(net::NetStage::Tls); }, "starttls",
         "starttls_timeout"},
        {"sentence", [] { throw MailFailure(QStringLiteral("This IMAP server does not offer STARTTLS.")); },
         "starttls", "starttls_configuration"},
        {"refused connection", [] { throw net::NetError(net::NetErrorKind::Refused, net::NetStage::Connect, "x"); },
         "connect", "connect_refused"},
        {"certificate", [] { throw net::NetError(net::NetErrorKind::Tls, net::NetStage::Connect, "x"); }, "connect",
         "connect_tls"},
        {"greeting BYE", [] { throw ImapProtocolError(StatusKind::Bye, "too many connections", {}, {}); }, "connect",
         "connect_provider_error"},
        {"malformed answer", [] { throw imap::ImapFormatError(QStringLiteral("bad")); }, authenticate,
         "authenticate_format"},
        {"AUTHENTICATIONFAILED", [] { throw refusal("[AUTHENTICATIONFAILED] Authentication failed.", "AUTHENTICATIONFAILED"); },
         authenticate, "authenticate_rejected"},
        // The limit rules come first.
        {"rejected and too many", [] { throw refusal("[AUTHENTICATIONFAILED] too many attempts", "AUTHENTICATIONFAILED"); },
         authenticate, "authenticate_limited"},
        {"ALERT and LIMIT", [] { throw refusal("[ALERT] [LIMIT] Slow down", "ALERT"); }, authenticate,
         "authenticate_limited"},
        {"rate limit", [] { throw refusal("Rate Limit exceeded"); }, authenticate, "authenticate_limited"},
        {"UNAVAILABLE", [] { throw refusal("[UNAVAILABLE] Try later", "UNAVAILABLE"); }, authenticate,
         "authenticate_unavailable"},
        {"temporary problem", [] { throw refusal("Temporary System Problem"); }, authenticate,
         "authenticate_unavailable"},
        {"XOAUTH2 challenge",
         [] { throw ImapProtocolError(StatusKind::No, "[AUTHENTICATIONFAILED] no", "AUTHENTICATIONFAILED", "AUTHENTICATE",
                                      R"((server challenge: {"status":"401","schemes":"bearer"}))"); },
         authenticate, "authenticate_rejected"},
        {"bare 401 status", [] { throw refusal(R"({"status":"401"})"); }, authenticate, "authenticate_rejected"},
        {"invalid token", [] { throw refusal("Invalid token"); }, authenticate, "authenticate_rejected"},
        {"not connected", [] { throw refusal("User is authenticated but not connected."); }, authenticate,
         "authenticate_provider_error"},
        {"BAD", [] { throw ImapProtocolError(StatusKind::Bad, "syntax", {}, "LOGIN"); }, authenticate,
         "authenticate_provider_error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every raise lambda throws. Catching through std::exception lets net, IMAP, format and
        // mail failures share one table.
        try {
            c.raise();
            // Reached only if a lambda returned without throwing, which makes that row fail
            // instead of passing silently.
            FAIL();
        } catch (const std::exception &error) {
            // The category is computed statically from the caught exception and the stage, so no
            // gateway or connection is needed.
            EXPECT_EQ(MailGateway::imapConnectionFailureCategory(error, c.stage), c.category);
        }
    }
}

TEST(ImapFailureCategory, ResponseCodeIsTheFirstBracketedCodeOfTheList)
{
    // The expected codes are lowercased. "[LIMITED]" and an unbracketed LIMIT give "unclassified",
    // so a code must match whole and inside brackets. Empty text is also "unclassified". "[ALERT]
    // [LIMIT]" expects "limit", so the leftmost bracket is not always the one returned.
    const std::pair<const char *, const char *> cases[] = {
        {"[AUTHENTICATIONFAILED] Authentication failed.", "authenticationfailed"},
        {"[ALERT] [LIMIT] too many", "limit"},
        {"[alert] please read", "alert"},
        {"[SERVERBUG] [UNAVAILABLE]", "unavailable"},
        {"[EXPIRED] password", "expired"},
        {"LIMIT without brackets", "unclassified"},
        {"[LIMITED] is another code", "unclassified"},
        {"", "unclassified"},
    };
    for (const auto &[text, code] : cases) {
        SCOPED_TRACE(text);
        // refusal receives only text here, with an empty code, so the response code has to come
        // from the text.
        EXPECT_EQ(MailGateway::imapAuthenticationResponseCode(refusal(QString::fromLatin1(text))), code);
    }
}

// Takes the diagnostics log from GatewayFixture, so the test can check which failure events
// graphFailure records.
class GraphFailureTest : public GatewayFixture {};

TEST_F(GraphFailureTest, StatusAndCodeGiveTheSentence)
{
    const QString loaded = QStringLiteral("Microsoft mail could not be loaded. Try refreshing the mailbox.");
    const QString unconfirmed = QStringLiteral("Microsoft could not confirm this change. Refresh the mailbox before "
                                               "trying again.");
    struct Case {
        GraphMailException exception;
        QString sentence;
        bool transient;
        QString failureType;
    };
    // Expected rules: 401 asks for a new sign-in and is not transient. 429 and 503 are transient.
    // Any other status, such as 404, falls back to the "could not be loaded" sentence.
    // networkFailure is transient, invalidResponse is not. The failure type is "http_" plus the
    // status, or the code's own name.
    const Case cases[] = {
        {GraphMailException::unexpectedStatus(401), "Microsoft mail access expired. Sign in with Microsoft again.",
         false, "http_401"},
        {GraphMailException::unexpectedStatus(429), "Microsoft is slowing mail requests. Veltrano will retry.", true,
         "http_429"},
        {GraphMailException::unexpectedStatus(503), "Microsoft mail is temporarily unavailable. Try again shortly.",
         true, "http_503"},
        {GraphMailException::unexpectedStatus(404), loaded, false, "http_404"},
        {GraphMailException(graph::codes::networkFailure), loaded, true, "network_failure"},
        {GraphMailException(graph::codes::invalidResponse), loaded, false, "invalid_response"},
        // A change that may have happened is neither a plain reload nor
        // something to retry.
        {GraphMailException(graph::codes::mutationOutcomeUnknown), unconfirmed, false, "mutation_outcome_unknown"},
        {GraphMailException(graph::codes::sendOutcomeUnknown), unconfirmed, false, "send_outcome_unknown"},
        {GraphMailException(graph::draftCodes::draftOutcomeUnknown), unconfirmed, false, "draft_outcome_unknown"},
    };
    // Collects one graph_mail_failure event per case, in table order. This relies on each
    // graphFailure call logging exactly once.
    QList<Event> expected;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.failureType.toStdString());
        const MailFailure failure = MailGateway::graphFailure(c.exception);
        EXPECT_EQ(failure.message(), c.sentence);
        EXPECT_EQ(failure.transient(), c.transient);
        expected.push_back({QStringLiteral("graph_mail_failure"), c.failureType});
    }
    // Compared after the loop, so an extra, missing or reordered event in any row fails the whole
    // list.
    EXPECT_EQ(events(), expected);
}

TEST_F(GraphFailureTest, A401IsReadAgainOnceAfterAForcedResolve)
{
    // The account arrives with the token "old". The resolver rows check that the body never sees
    // "old" once a resolver exists.
    const ClientAccount passed = oauthAccount(QStringLiteral("outlook.office365.com"), 993,
                                              QStringLiteral("microsoft_graph"), QStringLiteral("old"));
    const Outcome expired{QStringLiteral("MailFailure"),
                          QStringLiteral("Microsoft mail access expired. Sign in with Microsoft again."), false};
    struct Case {
        const char *name;
        bool resolver;
        int unauthorisedReads; // reads answered 401 before one succeeds
        QStringList tokens;     // the tokens the body was given
        QList<bool> forced;     // the resolver's calls
        Outcome outcome;
    };
    // Trace for "accepted after refresh": the unforced resolve turns "old" into "fresh" and the
    // read with "fresh" gets a 401. The forced resolve then turns "fresh" into "forced", and that
    // read succeeds. With five refusals the second read fails too, and no third read follows.
    // Without a resolver, "old" is read once and the 401 becomes the expired sentence.
    const Case cases[] = {
        {"no resolver", false, 5, {"old"}, {}, expired},
        {"resolver, refused twice", true, 5, {"fresh", "forced"}, {false, true}, expired},
        {"resolver, accepted after refresh", true, 1, {"fresh", "forced"}, {false, true}, Outcome{}},
        {"resolver, accepted at once", true, 0, {"fresh"}, {false}, Outcome{}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QList<bool> forced;
        AccountResolver resolver;
        if (c.resolver) {
            // Captures forced by reference, so each call is recorded in this iteration's list
            // while the gateway of that iteration is alive.
            resolver = [&forced](ClientAccount account, bool force) -> QCoro::Task<ClientAccount> {
                forced << force;
                // First the account as passed, then the one whose token
                // Graph refused, so that the refresh is really forced.
                EXPECT_EQ(account.oauthAccessToken(), force ? QStringLiteral("fresh") : QStringLiteral("old"));
                co_return withToken(account, force ? QStringLiteral("forced") : QStringLiteral("fresh"));
            };
        }
        MailGateway gateway(resolver, options());
        QStringList tokens;
        // Post-decrement makes a count of 1 refuse exactly one read and 0 refuse none.
        int refusals = c.unauthorisedReads;
        auto read = gateway.graphRead(passed, [&](QString token) -> QCoro::Task<int> {
            tokens << token;
            if (refusals-- > 0)
                throw GraphMailException::unexpectedStatus(401);
            co_return 7;
        });
        // Outcome{} means the task ended without any MailFailure.
        EXPECT_EQ(outcomeOf(std::move(read)), c.outcome);
        EXPECT_EQ(tokens, c.tokens);
        EXPECT_EQ(forced, c.forced);
    }
}

TEST_F(GraphFailureTest, OtherFailuresAndResolverFailuresPassUnchanged)
{
    const ClientAccount passed = oauthAccount(QStringLiteral("outlook.office365.com"), 993,
                                              QStringLiteral("microsoft_graph"), QStringLiteral("old"));
    // The unforced resolve succeeds and the forced one throws OAuthFailure. A 401 therefore
    // reaches a forced resolve that fails.
    MailGateway gateway([](ClientAccount, bool force) -> QCoro::Task<ClientAccount> {
        if (force)
            throw OAuthFailure(QStringLiteral("Microsoft mail access needs to be renewed."));
        co_return ClientAccount(passwordAccount(QStringLiteral("x"), 1).fields());
    }, options());
    int reads = 0;
    auto unauthorised = gateway.graphRead(passed, [&](QString) -> QCoro::Task<void> {
        ++reads;
        throw GraphMailException::unexpectedStatus(401);
        co_return;
    });
    // The resolver's OAuthFailure is expected unmapped, and reads stays 1, so no second read
    // follows the failed forced resolve.
    EXPECT_THROW(test::runTask(std::move(unauthorised)), OAuthFailure);
    EXPECT_EQ(reads, 1);
    // A StateError is not a Graph failure, so graphRead is expected to let it out unchanged.
    auto other = gateway.graphRead(passed, [](QString) -> QCoro::Task<void> {
        throw StateError(QStringLiteral("not Graph"));
        co_return;
    });
    EXPECT_THROW(test::runTask(std::move(other)), StateError);
    EXPECT_EQ(events(), QList<Event>()) << "only Graph failures leave an event";
}

} // namespace
} // namespace veltrano::gateway
