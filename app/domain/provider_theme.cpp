/*
 * Picks a provider theme id for an account from a table of three providers built once from build
 * settings. Each row's IMAP host and domains are stored already normalized, so a lookup normalizes
 * only its three inputs and compares them by plain equality.
 */
#include "domain/provider_theme.h"

#include "core/white_space.h"

#include "service_build_settings.h"

#include <QStringList>

#include <vector>

namespace veltrano {
namespace {

// One provider's row: the theme id it gives, the OAuth provider id it matches, and its IMAP host
// and domains in normalized form.
struct ProviderTheme {
    QString themeId;
    QString oauthProvider;
    QString imapHost;
    QStringList domains;
};

// Trims, then lower-cases: " Mail.Example.COM " becomes "mail.example.com".
QString normalized(QStringView text) { return trimWhiteSpace(text).toString().toLower(); }

ProviderTheme providerTheme(const char16_t *themeId, const char16_t *provider, const char *imapHost,
                            const char *domains)
{
    QStringList list;
    // The domains setting is split on commas, and empty pieces such as those from ",," are
    // dropped. A piece of only white space normalizes to "", which the lookup never matches.
    for (const QString &domain : QString::fromUtf8(domains).split(QLatin1Char(','), Qt::SkipEmptyParts))
        list << normalized(domain);
    return {QString::fromUtf16(themeId), QString::fromUtf16(provider), normalized(QString::fromUtf8(imapHost)), list};
}

const std::vector<ProviderTheme> &providerThemes()
{
    // The table is built on the first call and kept afterwards. Its order sets which provider wins
    // when more than one matches.
    static const std::vector<ProviderTheme> themes{
        providerTheme(u"provider_yahoo", u"yahoo", build::kYahooImapHost, build::kYahooMailDomains),
        providerTheme(u"provider_microsoft", u"microsoft", build::kMicrosoftImapHost, build::kMicrosoftMailDomains),
        providerTheme(u"provider_google", u"google", build::kGoogleImapHost, build::kGoogleMailDomains),
    };
    return themes;
}

} // namespace

std::optional<QString> suggestedProviderThemeId(const QString &email, const QString &imapHost,
                                                const QString &oauthProvider)
{
    const QString provider = normalized(oauthProvider);
    const QString host = normalized(imapHost);
    const qsizetype at = email.lastIndexOf(QLatin1Char('@'));
    const QString domain = at < 0 ? QString() : normalized(QStringView(email).sliced(at + 1));
    for (const ProviderTheme &theme : providerThemes()) {
        // An empty host or domain never matches, whatever the build settings hold.
        if (provider == theme.oauthProvider || (!host.isEmpty() && host == theme.imapHost)
            || (!domain.isEmpty() && theme.domains.contains(domain)))
            return theme.themeId;
    }
    return std::nullopt;
}

} // namespace veltrano
