#pragma once
// The colour theme an account gets from its mail provider when it has no
// appearance of its own. The providers' IMAP hosts and consumer mail domains
// are build settings (CMake cache variables, generated into
// service_build_settings.h).

#include <QString>

#include <optional>

namespace veltrano {

// "provider_yahoo", "provider_microsoft" or "provider_google", or nothing.
// The providers are tested in that order, each by OAuth provider id, then
// IMAP host, then the domain after the address's last "@" (all trimmed and
// compared in lower case); the first that matches wins, so an account signed
// in with one provider at another provider's domain may get that other
// provider's theme. A Graph account ("microsoft_graph") is recognised only
// by its IMAP host or its domain.
std::optional<QString> suggestedProviderThemeId(const QString &email, const QString &imapHost,
                                                const QString &oauthProvider);

} // namespace veltrano
