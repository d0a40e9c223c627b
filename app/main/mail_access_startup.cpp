/*
 * Completes a pending Microsoft sign-in and assembles the mail access services for start-up.
 * storeMicrosoftSignIn does the work: it recovers the account from the redirect, verifies it, then
 * rewrites the vault with the account last. completeMicrosoftSignIn turns any failure into a
 * stored sentence, and startMailAccess calls it after building the sign-ins and before opening the
 * mailbox cache.
 */
#include "main/mail_access_startup.h"

#include "data/vaults/account_vault.h"
#include "data/vaults/mail_cache_vault.h"
#include "mail/oauth/oauth_failure.h"
#include "ui/workspace/workspace_state.h"

#include <QDir>

namespace veltrano {

namespace {

// True when the link was a Microsoft sign-in redirect and the account is
// stored; false when it was none; a failure when it was one.
QCoro::Task<bool> storeMicrosoftSignIn(const MicrosoftOAuthSignIn &signIn, ClientStore &store,
                                       SecureStore &secureStore, const MailAccessFactory &mailAccess)
{
    // Empty when the launch link carried no sign-in callback; nothing has been read yet, so
    // returning false leaves every store untouched.
    auto recovering = signIn.recoverInitialCallback();
    const std::optional<ClientAccount> account = co_await std::move(recovering);
    if (!account)
        co_return false;
    const AccountVault vault(secureStore);
    auto reading = vault.read();
    const QList<ClientAccount> stored = co_await std::move(reading);

    // A mail access for this check alone, without a resolver: the tokens
    // are the ones just received.
    const std::shared_ptr<MailAccess> access = mailAccess({});
    // The failure is held rather than thrown at once, so browsing is closed on both paths; a
    // failure of the close itself is swallowed and cannot hide the verification's outcome.
    std::exception_ptr failure;
    try {
        auto verifying = access->verify(*account);
        co_await std::move(verifying);
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        auto closing = access->closeBrowsing();
        co_await std::move(closing);
    } catch (...) {
    }
    if (failure)
        std::rethrow_exception(failure);

    // Any stored account with the same id is dropped, so signing in again replaces it and moves it
    // last: stored [A, B, C] with B signing in gives [A, C, B].
    QList<ClientAccount> accounts;
    for (const ClientAccount &other : stored) {
        if (other.id() != account->id())
            accounts.append(other);
    }
    accounts.append(*account);
    WorkspaceAccounts::unhide(store, account->id());
    auto writing = vault.write(accounts);
    co_await std::move(writing);
    co_return true;
}

} // namespace

QCoro::Task<bool> completeMicrosoftSignIn(const MicrosoftOAuthSignIn &signIn, ClientStore &store,
                                          SecureStore &secureStore, const MailAccessFactory &mailAccess)
{
    // Set from the failure here, but stored below outside the try, so a failure to store the
    // sentence reaches the caller instead of being caught.
    std::optional<QString> sentence;
    try {
        auto storing = storeMicrosoftSignIn(signIn, store, secureStore, mailAccess);
        if (!co_await std::move(storing))
            co_return false;
    } catch (const OAuthFailure &failure) {
        sentence = failure.message();
    } catch (...) {
        sentence = QStringLiteral("Mail sign-in could not be completed. Open Account settings and try again.");
    }
    if (sentence)
        store.setSyncMeta(QStringLiteral("oauth-startup-status"), *sentence);
    // True after a failure too: the link was a sign-in redirect, and its outcome is recorded as
    // the sentence.
    co_return true;
}

QCoro::Task<MailAccessServices> startMailAccess(const LaunchLink &launchLink, QString supportFolder,
                                                ClientStore &store, SecureStore &secureStore, UrlOpener *urlOpener,
                                                Clock &clock, RandomSource &random,
                                                MailAccessProviders providers)
{
    MailAccessServices services;
    const std::unique_ptr<MicrosoftOAuthSignIn> microsoftSignIn = providers.microsoftSignIn(launchLink, secureStore);
    // The Google sign-in is left unset without an opener.
    if (urlOpener)
        services.googleSignIn = providers.googleSignIn(*urlOpener);
    services.googleRefresher = providers.googleRefresher();

    if (microsoftSignIn) {
        auto completing = completeMicrosoftSignIn(*microsoftSignIn, store, secureStore, providers.mailAccess);
        co_await std::move(completing);
    }

    try {
        auto opening = MailboxCache::open(QDir(supportFolder).filePath(QStringLiteral("mail-cache.db")),
                                          MailCacheVault(secureStore), clock, random);
        services.cache = co_await std::move(opening);
    } catch (...) {
        services.cacheUnavailable = true;
    }

    services.microsoftRefresher = providers.microsoftRefresher();
    services.graphRefresher = providers.graphRefresher();
    co_return services;
}

} // namespace veltrano
