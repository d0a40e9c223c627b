/*
 * Creates, restores and checks the state and PKCE verifier of one browser sign-in. create draws
 * random bytes and base64url-encodes them, and restore rechecks saved values against the length
 * and alphabet rules. authorizationUri builds the form-encoded request, and authorizationCode
 * validates the redirect before returning its code. The private constructor derives the challenge
 * from the verifier, so every session keeps the two matched.
 */
#include "mail/oauth/oauth_pkce_session.h"

#include "core/crypto.h"
#include "core/encoding.h"
#include "core/white_space.h"
#include "mail/oauth/oauth_callback_query.h"
#include "mail/oauth/oauth_failure.h"
#include "mail/oauth/public_client.h"
#include "platform/random_source.h"

#include <QRegularExpression>

#include <algorithm>

namespace veltrano {

namespace {

QString randomUrlSafe(RandomSource &random, int count)
{
    QByteArray bytes = random.bytes(count);
    // Unpadded base64url turns 64 bytes into 86 characters and 32 bytes into 43, both within the
    // bounds that restore enforces.
    const QString text = encoding::base64UrlEncode(bytes, encoding::Base64Padding::Omitted);
    // The raw random bytes in this buffer are cleared once encoded.
    crypto::secureClear(bytes);
    return text;
}

bool isUrlSafeValue(const QString &value, qsizetype minimum)
{
    // Length is checked first, then each character must be in the base64url alphabet, so "+", "/",
    // "=" or any non-ASCII character fails.
    if (value.size() < minimum || value.size() > OAuthPkceSession::kMaxValue)
        return false;
    return std::all_of(value.begin(), value.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' || u == '_';
    });
}

int effectivePort(const QUrl &uri)
{
    const QString scheme = uri.scheme().toLower();
    if (scheme == QLatin1String("http"))
        return uri.port(80);
    if (scheme == QLatin1String("https"))
        return uri.port(443);
    return uri.port();
}

// application/x-www-form-urlencoded: RFC 3986 unreserved characters as they
// are, a space as "+", every other byte of the UTF-8 form percent-encoded.
QByteArray formEncode(const QString &text)
{
    // The space is kept out of percent-encoding so that it can become "+"; for example "a b/c"
    // gives "a+b%2Fc".
    QByteArray encoded = QUrl::toPercentEncoding(text, " ");
    encoded.replace(' ', '+');
    return encoded;
}

OAuthFailure signInFailure(const char *sentence)
{
    return OAuthFailure(QString::fromLatin1(sentence));
}

bool asksForAdministrator(const QString &description)
{
    static const QRegularExpression pattern(
        QStringLiteral("admin(?:istrator)? (?:approval|consent)|administrator has not consented|AADSTS65004"),
        QRegularExpression::CaseInsensitiveOption);
    // Descriptions longer than 4,096 characters never match, so the pattern only runs on bounded
    // text.
    return description.size() <= OAuthPkceSession::kMaxErrorDescription && pattern.match(description).hasMatch();
}

} // namespace

bool sameRedirectEndpoint(const QUrl &a, const QUrl &b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && effectivePort(a) == effectivePort(b)
        && a.path(QUrl::FullyEncoded) == b.path(QUrl::FullyEncoded);
}

OAuthPkceSession::OAuthPkceSession(QString state, QString codeVerifier)
    : _state(std::move(state)), _codeVerifier(std::move(codeVerifier)), _codeChallenge(challengeFor(_codeVerifier))
{
}

OAuthPkceSession OAuthPkceSession::create(RandomSource &random)
{
    QString verifier = randomUrlSafe(random, kVerifierBytes);
    QString state = randomUrlSafe(random, kStateBytes);
    return OAuthPkceSession(std::move(state), std::move(verifier));
}

OAuthPkceSession OAuthPkceSession::restore(const QString &codeVerifier, const QString &state)
{
    if (!isUrlSafeValue(state, kMinState) || !isUrlSafeValue(codeVerifier, kMinVerifier))
        throw signInFailure("The saved mail sign-in request is invalid.");
    return OAuthPkceSession(state, codeVerifier);
}

QString OAuthPkceSession::challengeFor(const QString &codeVerifier)
{
    // For a verifier that keeps the invariants, toLatin1 gives exactly its ASCII bytes.
    return encoding::base64UrlEncode(crypto::sha256(codeVerifier.toLatin1()), encoding::Base64Padding::Omitted);
}

QUrl OAuthPkceSession::authorizationUri(const QString &clientId, const QString &loginHint,
                                        const OAuthProviderConfiguration &provider, const QUrl &redirectUri) const
{
    validatePublicClient(clientId, redirectUri);
    QList<std::pair<QString, QString>> parameters = provider.authorizationParameters;
    parameters += {
        {QStringLiteral("client_id"), clientId},
        {QStringLiteral("response_type"), QStringLiteral("code")},
        {QStringLiteral("redirect_uri"), redirectUri.toString(QUrl::FullyEncoded)},
        {QStringLiteral("response_mode"), QStringLiteral("query")},
        {QStringLiteral("scope"), provider.scopes.join(QLatin1Char(' '))},
        {QStringLiteral("code_challenge"), _codeChallenge},
        {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
        {QStringLiteral("state"), _state},
    };
    // A hint that is only white space adds no login_hint parameter.
    const QString hint = trimWhiteSpace(loginHint).toString();
    if (!hint.isEmpty())
        parameters.append({QStringLiteral("login_hint"), hint});

    // Each name and value is form-encoded and the pairs are joined with "&", so scopes "a b" go
    // out as "scope=a+b".
    QByteArray query;
    for (const auto &[name, value] : parameters) {
        if (!query.isEmpty())
            query += '&';
        query += formEncode(name) + '=' + formEncode(value);
    }
    QUrl uri = provider.authorizationEndpoint;
    // The built query holds only unreserved characters, "%", "+", "=" and "&", so StrictMode
    // accepts it as written.
    uri.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return uri;
}

QString OAuthPkceSession::authorizationCode(const QUrl &callbackUri, const QUrl &redirectUri) const
{
    // The query is parsed before the checks because the repeated-name test in the same condition
    // needs it.
    const OAuthCallbackQuery query(callbackUri);
    if (!callbackUri.isValid() || !sameRedirectEndpoint(callbackUri, redirectUri) || !callbackUri.userInfo().isEmpty()
        || callbackUri.hasFragment() || query.hasRepeatedName())
        throw signInFailure("The provider returned an invalid sign-in link.");

    // RFC 6749 section 10.12: the state binds the redirect to this sign-in.
    // Compared in constant time, like any secret.
    const std::optional<QString> state = query.value(QStringLiteral("state"));
    if (!state || !crypto::constantTimeEquals(state->toUtf8(), _state.toUtf8()))
        throw signInFailure("The mail sign-in response could not be verified.");

    // The mere presence of "error" decides the path, even when a code is also present.
    if (!query.contains(QStringLiteral("error"))) {
        QString code = query.valueOrEmpty(QStringLiteral("code"));
        if (code.isEmpty() || code.size() > kMaxCode)
            throw signInFailure("The provider returned an invalid sign-in code.");
        return code;
    }
    // The administrator check runs before the access_denied check, so a refusal whose description
    // asks for admin approval gets the administrator sentence. The description is only matched,
    // never shown.
    if (asksForAdministrator(query.valueOrEmpty(QStringLiteral("error_description"))))
        throw signInFailure("Your organization requires its Microsoft administrator to approve Veltrano for work email.");
    if (query.valueOrEmpty(QStringLiteral("error")) == QLatin1String("access_denied"))
        throw signInFailure("Mail sign-in was cancelled.");
    throw signInFailure("The provider did not complete mail sign-in.");
}

} // namespace veltrano
