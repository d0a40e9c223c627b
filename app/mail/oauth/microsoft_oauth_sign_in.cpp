#include "mail/oauth/microsoft_oauth_sign_in.h"

#include "core/crypto.h"
#include "core/service_settings.h"
#include "core/white_space.h"
#include "mail/oauth/oauth_callback_query.h"
#include "mail/oauth/oauth_failure.h"
#include "mail/oauth/oauth_pkce_session.h"
#include "platform/clock.h"
#include "platform/launch_link.h"

namespace veltrano {

QUrl MicrosoftOAuthSignIn::defaultRedirectUri()
{
    return QUrl(QStringLiteral("veltrano://oauth/microsoft"), QUrl::StrictMode);
}

MicrosoftOAuthSignIn::MicrosoftOAuthSignIn(QString clientId, const LaunchLink &launchLinks, SecureStore &store,
                                           OAuthTokenClient tokenClient, const Clock &clock)
    : _clientId(std::move(clientId)),
      _redirectUri(defaultRedirectUri()),
      _callbacks(launchLinks),
      _provider(OAuthProviderConfiguration::microsoft()),
      _tokenClient(std::move(tokenClient)),
      _pendingStore(store, QString::fromUtf16(SecureOAuthPendingAuthorizationStore::kMicrosoftKey)),
      _providerLabel(QStringLiteral("Microsoft")),
      _clock(clock)
{
}

OAuthFailure MicrosoftOAuthSignIn::expired() const
{
    return OAuthFailure(_providerLabel + QStringLiteral(" sign-in expired. Open Account settings and try again."));
}

QCoro::Task<std::optional<ClientAccount>> MicrosoftOAuthSignIn::recoverInitialCallback() const
{
    const std::optional<QString> linkText = _callbacks.initialLink();
    if (!linkText)
        co_return std::nullopt;
    const QUrl link(*linkText, QUrl::StrictMode);
    if (!link.isValid() || !sameRedirectEndpoint(link, _redirectUri))
        co_return std::nullopt;

    const std::optional<PendingOAuthAuthorization> pending = co_await _pendingStore.read();
    if (!pending)
        throw expired();
    // Compared without forming the difference, which a stored value near the
    // 64-bit limits would overflow.
    const qint64 now = _clock.now().toSecsSinceEpoch();
    if (pending->createdAtEpochSeconds < now - kPendingLifetime.count()
        || pending->createdAtEpochSeconds > now + kClockTolerance.count()) {
        const QString state = pending->state;
        co_await _pendingStore.clear(state);
        throw expired();
    }
    OAuthPkceSession session = OAuthPkceSession::restore(pending->codeVerifier, pending->state);

    std::optional<ClientAccount> account;
    std::exception_ptr failure;
    try {
        account = co_await complete(std::move(session), *pending, link);
    } catch (...) {
        failure = std::current_exception();
    }

    // The redirect that carries the record's state has used it up, whatever
    // the outcome. The attempt's outcome is what the caller gets: should
    // the removal fail, the record still expires and goes at a later start.
    const std::optional<QString> linkState = OAuthCallbackQuery(link).value(QStringLiteral("state"));
    if (linkState && crypto::constantTimeEquals(linkState->toUtf8(), pending->state.toUtf8())) {
        try {
            co_await _pendingStore.clear(*linkState);
        } catch (const std::exception &) {
        }
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return account;
}

QCoro::Task<ClientAccount> MicrosoftOAuthSignIn::complete(OAuthPkceSession session, PendingOAuthAuthorization pending,
                                                          QUrl link) const
{
    const QString code = session.authorizationCode(link, _redirectUri);
    const CodeGrantTokens tokens =
        co_await _tokenClient.exchangeCode(_clientId, code, session.codeVerifier(), _provider, _redirectUri);
    // The browser may hold another Microsoft session than the one the
    // sign-in was started for. Where the answer names the account, it must
    // be the record's; where it does not, start-up's verification signs in
    // to the mailbox as the record's address, which the server refuses for
    // another account's token.
    const QString expected = trimWhiteSpace(pending.email).toString();
    if (!expected.isEmpty() && !tokens.signedInAddresses.isEmpty() &&
        !tokens.signedInAddresses.contains(expected, Qt::CaseInsensitive))
        throw OAuthFailure(_providerLabel + QStringLiteral(" signed in a different account than the address you "
                                                           "entered. Open Account settings and sign in with that "
                                                           "address."));
    ClientAccount account = _provider.account(pending.email, pending.accountId, pending.displayName, tokens);
    account.validate();
    co_return account;
}

std::unique_ptr<MicrosoftOAuthSignIn> configuredMicrosoftOAuthSignIn(const LaunchLink &launchLinks, SecureStore &store)
{
    const QString clientId = ServiceSettings::current().microsoftClientId;
    if (trimWhiteSpace(clientId).isEmpty())
        return nullptr;
    return std::make_unique<MicrosoftOAuthSignIn>(clientId, launchLinks, store, OAuthTokenClient(), Clock::system());
}

} // namespace veltrano
