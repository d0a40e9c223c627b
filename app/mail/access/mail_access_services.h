#pragma once
// What the start-up of mail access hands the workspace: the offline mailbox
// cache (or none, with the flag telling that opening it failed), the token
// refreshers and the Google desktop sign-in (each none when the build has
// no client for the provider).

#include "data/cache/mailbox_cache.h"
#include "mail/oauth/google_desktop_oauth_sign_in.h"
#include "mail/oauth/oauth_account_refresher.h"

#include <memory>

namespace veltrano {

struct MailAccessServices {
    std::shared_ptr<MailboxCache> cache;
    bool cacheUnavailable = false;
    std::shared_ptr<OAuthAccountRefresher> microsoftRefresher;
    std::shared_ptr<OAuthAccountRefresher> graphRefresher;
    std::shared_ptr<OAuthAccountRefresher> googleRefresher;
    std::shared_ptr<GoogleDesktopOAuthSignIn> googleSignIn;
};

} // namespace veltrano
