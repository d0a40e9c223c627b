#pragma once
// How an account signs in. Stored by its bare name ("password", "oauth2").

#include <QString>

#include <optional>

namespace veltrano {

enum class MailAuthentication { password, oauth2 };

// The bare value name, as the account record stores it.
inline QString mailAuthenticationName(MailAuthentication kind)
{
    return kind == MailAuthentication::oauth2 ? QStringLiteral("oauth2") : QStringLiteral("password");
}

// "MailAuthentication." followed by the value name.
inline QString mailAuthenticationText(MailAuthentication kind)
{
    return QStringLiteral("MailAuthentication.") + mailAuthenticationName(kind);
}

// The value whose name is exactly `name` (case-sensitive), else nullopt.
inline std::optional<MailAuthentication> mailAuthenticationFromName(const QString &name)
{
    if (name == QLatin1String("password"))
        return MailAuthentication::password;
    if (name == QLatin1String("oauth2"))
        return MailAuthentication::oauth2;
    return std::nullopt;
}

} // namespace veltrano
