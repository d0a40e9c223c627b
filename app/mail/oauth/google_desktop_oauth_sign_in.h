#pragma once
// Signs a Google account in with the authorization-code flow for installed
// applications (RFC 8252): PKCE, the system browser, and a redirect to a
// short-lived HTTP server on 127.0.0.1 at the path "/oauth/google" on a port
// the system chooses. Returns a validated account of provider "google"
// named after the verified address that Google reports.
//
// One sign-in, in stages (the names appear in diagnostics):
//   checks of the hint and display name (nothing opened, nothing recorded)
//   -> server listening -> "authorize": browser opened, waiting for the
//   redirect at most `callbackTimeout`, or until the opener reports that the
//   page did not open after all -> "callback": the redirect's checks
//   (OAuthPkceSession) -> "token_exchange" -> "identity": the mailbox
//   address, the account and its validation -> account returned.
// Any failure ends the sign-in; the server is closed and its connections
// dropped on every way out. The first request to the callback path that
// carries this sign-in's state ends the wait, and later ones with it get the
// same page; one without it (a stale tab, or any local program or page, all
// of which can reach the port) gets 400 with a page saying that the tab does
// not belong to the sign-in in progress, and the wait goes on. Every other
// request gets 404. The object keeps no
// state between sign-ins; each has its own server.
//
// Diagnostics: the events "google_oauth_callback_received",
// "google_oauth_token_received" and "google_oauth_identity_received" without
// fields, and on an OAuthFailure from the "authorize" stage on,
// "google_oauth_failure" with the failure type "<stage>.<code>". Never a
// token, code, verifier, state or address.

#include "domain/client_account.h"
#include "mail/oauth/external_oauth_authorization_launcher.h"
#include "mail/oauth/google_oauth_identity_client.h"
#include "mail/oauth/oauth_token_client.h"
#include "platform/loopback_http_server.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace veltrano {

class RandomSource;
class UrlOpener;

class GoogleDesktopOAuthSignIn {
public:
    static constexpr std::chrono::seconds kCallbackTimeout{900};
    static inline const QString kCallbackPath = QStringLiteral("/oauth/google");

    // Makes the (not yet listening) loopback server of one sign-in.
    using ServerFactory = std::function<std::unique_ptr<LoopbackHttpServer>(LoopbackHttpServer::Handler)>;
    static std::unique_ptr<LoopbackHttpServer> loopbackServer(LoopbackHttpServer::Handler handler);

    struct Setup {
        QString clientId;
        QString clientSecret;
        std::chrono::milliseconds callbackTimeout = kCallbackTimeout;
        ExternalOAuthAuthorizationLauncher launcher;
        OAuthTokenClient tokenClient;
        IoGoogleOAuthIdentityClient identityClient;
        RandomSource *random; // the secure source in production; must outlive the sign-in
        ServerFactory server = loopbackServer;
    };

    explicit GoogleDesktopOAuthSignIn(Setup setup) : _s(std::move(setup)) {}

    // `accountId` becomes the account's id, `displayName` (trimmed) its
    // name; `emailHint` may be empty; when given it pre-fills Google's page
    // and the address Google reports must be it (letter case aside), else
    // OAuthFailure "Google signed in a different account than the address
    // you entered. ..." and nothing is returned.
    // OAuthFailure "Enter a valid email address or leave it blank, then
    // continue." for a hint that is not an address or a name with a line
    // break; "The Google sign-in page could not open."; "Google sign-in
    // timed out. Return to Veltrano and try again."; "The Google sign-in
    // response could not be read." when the server fails while waiting; the
    // failures of the redirect checks, the token client and the identity
    // client. The opener's platform failures and the account's validation
    // failure pass on as they are.
    QCoro::Task<ClientAccount> signIn(QString accountId, QString displayName, QString emailHint) const;

private:
    Setup _s;
};

// Over the service settings in force (client id and secret, endpoints,
// trust), the secure random source and `opener`, which must outlive the
// sign-in; nullptr when the client id or the client secret, trimmed, is
// empty.
std::unique_ptr<GoogleDesktopOAuthSignIn> configuredGoogleDesktopOAuthSignIn(UrlOpener &opener);

} // namespace veltrano
