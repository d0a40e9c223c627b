#pragma once
// What the start-up tests build mail access from: the Microsoft sign-in
// with client "ms-client" over the OAuth fake and its manual clock, no
// Google sign-in, no token refreshers, and a scripted mail access for the
// verification and the workspace.

#include "main/mail_access_startup.h"
#include "mail/oauth/signin_test_support.h"
#include "support/scripted_mail_access.h"

#include <memory>

namespace veltrano::test {

// The fixture must outlive what is built from the providers.
inline MailAccessProviders microsoftSignInProviders(const OAuthFakeFixture &f, std::shared_ptr<ScriptedMailAccess> access)
{
    MailAccessProviders providers;
    providers.microsoftSignIn = [&f](const LaunchLink &link, SecureStore &store) {
        return std::make_unique<MicrosoftOAuthSignIn>(QStringLiteral("ms-client"), link, store, f.tokenClient(),
                                                      f.clock);
    };
    providers.googleSignIn = [](UrlOpener &) { return nullptr; };
    for (auto *refresher : {&providers.googleRefresher, &providers.microsoftRefresher, &providers.graphRefresher})
        *refresher = [] { return std::shared_ptr<OAuthAccountRefresher>(); };
    providers.mailAccess = ScriptedMailAccess::factoryOf(std::move(access));
    return providers;
}

} // namespace veltrano::test
