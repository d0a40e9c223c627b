#include "mail/oauth/google_desktop_oauth_sign_in.h"

#include "core/async/signal_race.h"
#include "core/crypto.h"
#include "core/service_settings.h"
#include "core/text_checks.h"
#include "core/white_space.h"
#include "diagnostics/diagnostic_log.h"
#include "mail/oauth/oauth_callback_query.h"
#include "mail/oauth/oauth_failure.h"
#include "mail/oauth/oauth_pkce_session.h"
#include "platform/random_source.h"

#include <QObject>
#include <QPointer>

#include <optional>

namespace veltrano {

namespace {

// The one redirect a sign-in waits for. The first request to the callback
// path that carries this sign-in's state sets it and announces it; later
// ones change nothing. Any local program or web page can reach the loopback
// port, so a request without the state (RFC 6749 section 10.12) is answered
// like any other but cannot end the sign-in.
class GoogleCallbackWait : public QObject {
    Q_OBJECT
public:
    GoogleCallbackWait(QUrl redirect, QString pendingState)
        : redirectUri(std::move(redirect)), state(std::move(pendingState))
    {
    }

    // The redirect URI with the request's query in place of its own; the
    // request's host and port are not looked at. False when the request
    // does not carry this sign-in's state.
    bool offer(const QByteArray &query)
    {
        QUrl uri = redirectUri;
        uri.setQuery(query.isNull() ? QString() : QString::fromLatin1(query), QUrl::StrictMode);
        const std::optional<QString> given = OAuthCallbackQuery(uri).value(QStringLiteral("state"));
        if (!given || !crypto::constantTimeEquals(given->toUtf8(), state.toUtf8()))
            return false;
        if (!callback) {
            callback = uri;
            Q_EMIT arrived();
        }
        return true;
    }

    QUrl redirectUri;
    QString state;
    std::optional<QUrl> callback;

Q_SIGNALS:
    void arrived();
};

// The authorization page once the opener took it: the desktop may learn
// only later, while the sign-in already waits for the redirect, that it did
// not open (its portal refused it, or no program could open it).
class PageOpening : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void failed();
};

// A page for the browser's tab: static, no script, and not to be kept by
// the browser.
LoopbackHttpAnswer page(int status, const char *sentence)
{
    return LoopbackHttpAnswer{
        status,
        {
            {"Content-Type", "text/html; charset=utf-8"},
            {"cache-control", "no-store"},
            {"Pragma", "no-cache"},
            {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'"},
        },
        QByteArray("<!DOCTYPE html>"
                   "<meta charset=\"utf-8\">"
                   "<meta name=\"viewport\" content=\"width=device-width\">"
                   "<title>Veltrano</title>"
                   "<style>body{font:18px system-ui;margin:3rem;max-width:38rem}</style>"
                   "<h1>Return to Veltrano</h1>"
                   "<p>") +
            sentence + "</p>",
    };
}

// The page the browser shows once it has come back.
LoopbackHttpAnswer returnPage()
{
    return page(200, "Google sign-in has returned to the app. You may close this tab.");
}

// The page for a request to the callback path without this sign-in's state
// (a stale tab, another sign-in's, or a forged one): it must not tell the
// user that sign-in went through while the program still waits.
LoopbackHttpAnswer foreignPage()
{
    return page(400, "This tab does not belong to the Google sign-in in progress in Veltrano. You may close this "
                     "tab.");
}

OAuthFailure googleFailure(const char *sentence)
{
    return OAuthFailure(QString::fromLatin1(sentence));
}

constexpr char kPageNotOpened[] = "The Google sign-in page could not open.";

} // namespace

std::unique_ptr<LoopbackHttpServer> GoogleDesktopOAuthSignIn::loopbackServer(LoopbackHttpServer::Handler handler)
{
    return std::make_unique<LoopbackHttpServer>(std::move(handler));
}

QCoro::Task<ClientAccount> GoogleDesktopOAuthSignIn::signIn(QString accountId, QString displayName, QString emailHint) const
{
    const QString hint = trimWhiteSpace(emailHint).toString();
    if ((!hint.isEmpty() && !isMailAddressShape(hint)) || containsLineBreak(displayName))
        throw googleFailure("Enter a valid email address or leave it blank, then continue.");

    const OAuthPkceSession session = OAuthPkceSession::create(*_s.random);
    GoogleCallbackWait wait{QUrl(), session.state()};
    const std::unique_ptr<LoopbackHttpServer> server = _s.server([&wait](const net::HttpRequestHead &request) {
        if (request.method != "GET" || request.path() != kCallbackPath.toLatin1())
            return LoopbackHttpAnswer{404};
        return wait.offer(request.target.contains('?') ? request.query() : QByteArray()) ? returnPage()
                                                                                            : foreignPage();
    });
    server->listen();
    QUrl redirectUri;
    redirectUri.setScheme(QStringLiteral("http"));
    redirectUri.setHost(QStringLiteral("127.0.0.1"));
    redirectUri.setPort(server->port());
    redirectUri.setPath(kCallbackPath);
    wait.redirectUri = redirectUri;

    const OAuthProviderConfiguration google = OAuthProviderConfiguration::google();

    const char *stage = "authorize";
    std::optional<ClientAccount> account;
    try {
        PageOpening opening;
        async::SignalRace race(_s.callbackTimeout);
        const int arrived = race.on(&wait, &GoogleCallbackWait::arrived);
        race.on(server.get(), &LoopbackHttpServer::failed);
        const int notOpened = race.on(&opening, &PageOpening::failed);
        // The outcome may come after this sign-in has ended.
        const auto opened = [page = QPointer<PageOpening>(&opening)](bool pageOpened) {
            if (!pageOpened && page)
                Q_EMIT page->failed();
        };
        if (!_s.launcher.launch(session.authorizationUri(_s.clientId, hint, google, redirectUri), opened))
            throw googleFailure(kPageNotOpened);
        const async::RaceResult outcome = co_await race;
        if (outcome.timedOut())
            throw googleFailure("Google sign-in timed out. Return to Veltrano and try again.");
        if (outcome.is(notOpened))
            throw googleFailure(kPageNotOpened);
        if (!outcome.is(arrived))
            throw googleFailure("The Google sign-in response could not be read.");
        DiagnosticLog::record(QStringLiteral("google_oauth_callback_received"));

        stage = "callback";
        const QString code = session.authorizationCode(*wait.callback, redirectUri);

        stage = "token_exchange";
        const ProviderOAuthTokens tokens = co_await _s.tokenClient.exchangeCode(_s.clientId, code, session.codeVerifier(),
                                                                               google, redirectUri, _s.clientSecret);
        DiagnosticLog::record(QStringLiteral("google_oauth_token_received"));

        stage = "identity";
        const GoogleOAuthIdentity identity = co_await _s.identityClient.read(tokens.accessToken);
        DiagnosticLog::record(QStringLiteral("google_oauth_identity_received"));
        // The browser may hold another Google session than the one the
        // user named: signing that one in would keep a mailbox the user did
        // not ask for (under a reconnected account's id, in its place).
        if (!hint.isEmpty() && identity.email.compare(hint, Qt::CaseInsensitive) != 0)
            throw googleFailure("Google signed in a different account than the address you entered. Sign in "
                                "with that address, or leave the address blank to add the account you chose.");
        account = google.account(identity.email, accountId, trimWhiteSpace(displayName).toString(), tokens);
        account->validate();
    } catch (const OAuthFailure &failure) {
        server->close();
        DiagnosticLog::record(QStringLiteral("google_oauth_failure"),
                              {.failureType = QString::fromLatin1(stage) + QLatin1Char('.') + failure.code()});
        throw;
    }
    // Other failures close the server as it is destroyed on the way out.
    server->close();
    co_return std::move(*account);
}

std::unique_ptr<GoogleDesktopOAuthSignIn> configuredGoogleDesktopOAuthSignIn(UrlOpener &opener)
{
    const ServiceSettings settings = ServiceSettings::current();
    if (trimWhiteSpace(settings.googleClientId).isEmpty() || trimWhiteSpace(settings.googleClientSecret).isEmpty())
        return nullptr;
    return std::make_unique<GoogleDesktopOAuthSignIn>(GoogleDesktopOAuthSignIn::Setup{
        .clientId = settings.googleClientId,
        .clientSecret = settings.googleClientSecret,
        .launcher = ExternalOAuthAuthorizationLauncher(opener),
        .tokenClient = OAuthTokenClient(),
        .identityClient = IoGoogleOAuthIdentityClient(),
        .random = &RandomSource::secure(),
    });
}

} // namespace veltrano

#include "google_desktop_oauth_sign_in.moc"
