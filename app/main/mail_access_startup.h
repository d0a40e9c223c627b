#pragma once
// The start-up of mail access, between opening the local data and building
// the workspace, in this order:
//  1. the configured Microsoft sign-in (given the launch link), Google
//     desktop sign-in and Google token refresher, each absent when the
//     build has no client for the provider (the Google sign-in also needs
//     the host's URL opener);
//  2. with a Microsoft sign-in: a pending sign-in completed from the launch
//     link, verified through a short-lived mail access without a resolver,
//     then the vault written as its other accounts in stored order followed
//     by the new one (the only write); the account is no longer hidden from
//     background work. Any failure of these steps stores its sentence under
//     "oauth-startup-status" (an OAuthFailure's own, else "Mail sign-in could
//     not be completed. Open Account settings and try again."); a failure to
//     store it passes on (start-up's failure path);
//  3. the offline mailbox cache "<folder>/mail-cache.db"; when it cannot be
//     opened the workspace goes without it (cacheUnavailable);
//  4. the Microsoft token refreshers for IMAP and for Graph accounts.

#include "data/cache/mailbox_cache.h"
#include "data/settings/client_store.h"
#include "mail/access/mail_access.h"
#include "mail/access/mail_access_services.h"
#include "mail/oauth/google_desktop_oauth_sign_in.h"
#include "mail/oauth/microsoft_oauth_sign_in.h"
#include "mail/oauth/oauth_account_refresher.h"
#include "platform/launch_link.h"

#include <QCoroTask>

#include <functional>
#include <memory>

namespace veltrano {

class UrlOpener;

// Where the services come from; the defaults build them from the service
// settings in force.
struct MailAccessProviders {
    std::function<std::unique_ptr<MicrosoftOAuthSignIn>(const LaunchLink &, SecureStore &)> microsoftSignIn =
        configuredMicrosoftOAuthSignIn;
    std::function<std::unique_ptr<GoogleDesktopOAuthSignIn>(UrlOpener &)> googleSignIn =
        configuredGoogleDesktopOAuthSignIn;
    std::function<std::shared_ptr<OAuthAccountRefresher>()> googleRefresher = configuredGoogleDesktopOAuthRefresher;
    std::function<std::shared_ptr<OAuthAccountRefresher>()> microsoftRefresher = configuredMicrosoftOAuthRefresher;
    std::function<std::shared_ptr<OAuthAccountRefresher>()> graphRefresher = configuredMicrosoftGraphOAuthRefresher;
    // The mail access of the verification and of the workspace.
    MailAccessFactory mailAccess;
};

// Step 2 on its own, for the sign-in's launch link: the new account stored
// last in the vault, or the failure's sentence under "oauth-startup-status"
// (a failure to store it passes on). False when the link was no Microsoft
// sign-in redirect: nothing was read or written.
QCoro::Task<bool> completeMicrosoftSignIn(const MicrosoftOAuthSignIn &signIn, ClientStore &store,
                                          SecureStore &secureStore, const MailAccessFactory &mailAccess);

// Every reference must outlive the task; `urlOpener` may be null. The
// providers are copied: the task may outlive their owner.
QCoro::Task<MailAccessServices> startMailAccess(const LaunchLink &launchLink, QString supportFolder,
                                                ClientStore &store, SecureStore &secureStore, UrlOpener *urlOpener,
                                                Clock &clock, RandomSource &random,
                                                MailAccessProviders providers);

} // namespace veltrano
