#pragma once
// A browser sign-in that was started before this process: what the new
// account will be called and the state and code verifier of the request.
// Kept in secure storage as one JSON object; see
// SecureOAuthPendingAuthorizationStore.

#include "core/json.h"

#include <QString>

namespace veltrano {

struct PendingOAuthAuthorization {
    static constexpr qsizetype kMaxAccountId = 256;
    static constexpr qsizetype kMaxEmail = 320;
    static constexpr qsizetype kMaxDisplayName = 512;

    QString accountId;    // 1..256 characters
    QString email;        // 0..320
    QString displayName;  // 0..512
    QString state;        // checked when the session is restored
    QString codeVerifier; // checked when the session is restored
    qint64 createdAtEpochSeconds = 0;

    // Members "version" (the integer 1), "accountId", "email",
    // "displayName", "state", "codeVerifier" (strings) and
    // "createdAtEpochSeconds" (an integer), in any order; other members are
    // ignored. Anything else, a missing member, a wrong JSON type (a string
    // "1", a real 1.0) or a length out of range, makes the whole record
    // invalid: OAuthFailure "The saved mail sign-in request is invalid.".
    static PendingOAuthAuthorization fromJson(const json::Json &object);
};

} // namespace veltrano
