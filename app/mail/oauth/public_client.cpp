/*
 * Checks a public client's id and redirect URI before any token request. isAcceptableRedirect
 * accepts the URI according to its scheme, and any failure gives one configuration error.
 */
#include "mail/oauth/public_client.h"

#include "core/white_space.h"
#include "mail/oauth/oauth_failure.h"

#include <QRegularExpression>

namespace veltrano {

namespace {

constexpr qsizetype kMaxClientId = 512;

bool isAcceptableRedirect(const QUrl &uri)
{
    const QString scheme = uri.scheme().toLower();
    // The scheme is lowercased first, so "HTTP" takes the http branch.
    if (!uri.isValid() || scheme.isEmpty() || !uri.userInfo().isEmpty() || uri.hasQuery() || uri.hasFragment())
        return false;
    if (scheme == QLatin1String("http")) {
        const QString host = uri.host().toLower();
        return host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") || host == QLatin1String("::1");
    }
    if (scheme == QLatin1String("https"))
        return !uri.host().isEmpty();
    // This matches the lowercased scheme: "com.example.app" passes and "ab" is too short. It is
    // static, so the pattern is compiled once.
    static const QRegularExpression privateScheme(QStringLiteral("^[a-z][a-z0-9+.-]{2,100}$"));
    return privateScheme.match(scheme).hasMatch() && uri.path().startsWith(QLatin1Char('/'));
}

} // namespace

void validatePublicClient(const QString &clientId, const QUrl &redirectUri)
{
    if (trimWhiteSpace(clientId).isEmpty() || clientId.size() > kMaxClientId || !isAcceptableRedirect(redirectUri))
        throw OAuthFailure(QStringLiteral("The mail sign-in configuration is invalid."));
}

} // namespace veltrano
