#pragma once
// What ties one browser sign-in's authorization request to the redirect
// that comes back: the "state" value (RFC 6749 section 10.12) and the PKCE
// code verifier with its S256 challenge (RFC 7636). A session lives in
// memory for one sign-in and is never stored by this class.
//
// Invariants: state and verifier use only the base64url alphabet
// (A-Z a-z 0-9 "-" "_", RFC 7636 section 4.1 allows a subset of its
// unreserved set), a state has 32 to 256 characters, a verifier 43 to 256,
// and the challenge always belongs to the verifier.

#include "mail/oauth/oauth_provider_configuration.h"

#include <QString>
#include <QUrl>

namespace veltrano {

class RandomSource;

class OAuthPkceSession {
public:
    static constexpr int kVerifierBytes = 64; // 86 characters
    static constexpr int kStateBytes = 32;    // 43 characters
    static constexpr qsizetype kMinState = 32;
    static constexpr qsizetype kMinVerifier = 43;
    static constexpr qsizetype kMaxValue = 256;
    static constexpr qsizetype kMaxCode = 8'192;
    static constexpr qsizetype kMaxErrorDescription = 4'096;

    // A new session: the verifier's 64 bytes, then the state's 32, drawn
    // from `random` (the secure source in production).
    static OAuthPkceSession create(RandomSource &random);
    // The session of a sign-in started earlier; OAuthFailure "The saved mail
    // sign-in request is invalid." when either value breaks the invariants.
    static OAuthPkceSession restore(const QString &codeVerifier, const QString &state);

    const QString &state() const { return _state; }
    const QString &codeVerifier() const { return _codeVerifier; }
    const QString &codeChallenge() const { return _codeChallenge; }

    // The provider's authorization endpoint with exactly these query
    // parameters, form-encoded: the provider's own extra parameters, then
    // client_id, response_type=code, redirect_uri, response_mode=query,
    // scope, code_challenge, code_challenge_method=S256, state, and
    // login_hint when the trimmed hint is not empty. The client id and the
    // redirect URI are checked first (validatePublicClient).
    QUrl authorizationUri(const QString &clientId, const QString &loginHint, const OAuthProviderConfiguration &provider,
                          const QUrl &redirectUri) const;

    // The authorization code of a redirect back to `redirectUri`, after the
    // checks of the redirect's endpoint, its single-valued parameters and
    // its state; OAuthFailure (code "oauth_failure") with the sentence for
    // the first check that fails, or for the provider's error. The
    // provider's error text is never shown.
    QString authorizationCode(const QUrl &callbackUri, const QUrl &redirectUri) const;

    // The S256 challenge of RFC 7636 section 4.2: base64url without padding
    // of SHA-256 over the verifier's ASCII bytes.
    static QString challengeFor(const QString &codeVerifier);

private:
    OAuthPkceSession(QString state, QString codeVerifier);

    QString _state;
    QString _codeVerifier;
    QString _codeChallenge;
};

// Same scheme and host (letter case ignored), same port (the scheme's
// default when none is written) and exactly the same path; the query is not
// looked at.
bool sameRedirectEndpoint(const QUrl &a, const QUrl &b);

} // namespace veltrano
