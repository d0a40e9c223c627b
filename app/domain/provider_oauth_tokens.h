#pragma once
// The tokens an OAuth grant returns.

#include <QString>

namespace veltrano {

struct ProviderOAuthTokens {
    QString accessToken{};
    QString refreshToken{};
    qint64 expiresAtEpochSeconds = 0; // UTC seconds of receipt plus the provider's expires_in
};

} // namespace veltrano
