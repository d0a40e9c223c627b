#pragma once
// Completion of a Microsoft sign-in (IMAP and SMTP, provider "microsoft")
// from the link that started the process. The browser part of such a
// sign-in ends with a redirect to veltrano://oauth/microsoft, with which
// the operating system starts the application; the request's state and
// code verifier wait in secure storage as the pending-authorization record.
// Nothing in this application starts such a sign-in or writes the record,
// so a completion succeeds only for a record that is already there.
//
// recoverInitialCallback(), once per process during start-up:
//  1. no launch link, or one that is not the redirect endpoint (scheme and
//     host in any letter case, exactly the path "/microsoft"): nothing;
//     secure storage is not touched;
//  2. no record: "Microsoft sign-in expired. Open Account settings and try
//     again."; an unreadable record fails and stays;
//  3. a record made more than 600 s ago, or more than 60 s in the future
//     (clock difference), is removed and the same expiry sentence given;
//  4. the session is restored from the record (a malformed state or
//     verifier fails and the record stays);
//  5. one attempt: the redirect's checks and code (OAuthPkceSession), the
//     code for tokens with PKCE and no client secret, the account from the
//     record's id, address and display name, and ClientAccount::validate;
//  6. after the attempt, whatever its outcome, the record is removed when
//     the link carried its state; a link of another sign-in leaves it.
// The account is not checked against the mailbox here: start-up verifies
// it with a mail sign-in before storing it.

#include "domain/client_account.h"
#include "mail/oauth/oauth_failure.h"
#include "mail/oauth/oauth_provider_configuration.h"
#include "mail/oauth/oauth_token_client.h"
#include "mail/oauth/secure_oauth_pending_authorization_store.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

namespace veltrano {

class Clock;
class LaunchLink;
class OAuthPkceSession;
class SecureStore;

class MicrosoftOAuthSignIn {
public:
    static constexpr std::chrono::seconds kPendingLifetime{600};
    static constexpr std::chrono::seconds kClockTolerance{60};
    static QUrl defaultRedirectUri(); // veltrano://oauth/microsoft

    // The launch links, the store and the clock must outlive the sign-in
    // and its calls. `clock` gives the current time for the record's age.
    MicrosoftOAuthSignIn(QString clientId, const LaunchLink &launchLinks, SecureStore &store,
                         OAuthTokenClient tokenClient, const Clock &clock);

    // The new account, or nothing when this start was not a Microsoft
    // sign-in redirect; a failure means that it was one and could not be
    // completed (OAuthFailure, the validation's FormatError, or a
    // secure-storage failure).
    QCoro::Task<std::optional<ClientAccount>> recoverInitialCallback() const;

    const QUrl &redirectUri() const { return _redirectUri; }

private:
    QCoro::Task<ClientAccount> complete(OAuthPkceSession session, PendingOAuthAuthorization pending, QUrl link) const;
    OAuthFailure expired() const;

    QString _clientId;
    QUrl _redirectUri;
    const LaunchLink &_callbacks;
    OAuthProviderConfiguration _provider;
    OAuthTokenClient _tokenClient;
    SecureOAuthPendingAuthorizationStore _pendingStore;
    QString _providerLabel;
    const Clock &_clock;
};

// Over the service settings in force (client id, endpoints, trust) and the
// system clock; nullptr when the Microsoft application id, trimmed, is
// empty.
std::unique_ptr<MicrosoftOAuthSignIn> configuredMicrosoftOAuthSignIn(const LaunchLink &launchLinks, SecureStore &store);

} // namespace veltrano
