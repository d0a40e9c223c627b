/*
 * Keeps one process-wide ServiceSettings behind a mutex, filled from the build's constants on
 * first use unless setCurrent() has replaced it, and builds endpoint and autoconfiguration
 * addresses from such values.
 */
#include "core/service_settings.h"

#include "service_build_settings.h"

#include <QMutex>
#include <QMutexLocker>

#include <optional>

namespace veltrano {

namespace {

QMutex &settingsMutex()
{
    static QMutex mutex;
    return mutex;
}

std::optional<ServiceSettings> &settingsInForce()
{
    static std::optional<ServiceSettings> settings;
    return settings;
}

} // namespace

QUrl ServiceSettings::endpoint(const QUrl &base, const QString &path)
{
    // setPath replaces any path the base had rather than extending it.
    QUrl url = base;
    url.setPath(path);
    return url;
}

QUrl ServiceSettings::document(const QString &pattern, const QString &domain)
{
    QString text = pattern;
    // Every "{domain}" in the pattern is replaced; StrictMode makes a malformed result an invalid
    // QUrl instead of a repaired one.
    return QUrl(text.replace(QLatin1String("{domain}"), domain), QUrl::StrictMode);
}

ServiceSettings ServiceSettings::fromBuild()
{
    ServiceSettings settings;
    settings.microsoftLogin = QUrl(QString::fromUtf8(build::kMicrosoftLoginUrl));
    settings.googleAccounts = QUrl(QString::fromUtf8(build::kGoogleAccountsUrl));
    settings.googleToken = QUrl(QString::fromUtf8(build::kGoogleTokenUrl));
    settings.googleApi = QUrl(QString::fromUtf8(build::kGoogleApiUrl));
    settings.graph = QUrl(QString::fromUtf8(build::kGraphUrl));
    settings.autoconfigDocument = QString::fromUtf8(build::kAutoconfigUrl);
    settings.wellKnownAutoconfigDocument = QString::fromUtf8(build::kWellKnownAutoconfigUrl);
    settings.microsoftClientId = QString::fromUtf8(build::kMicrosoftClientId);
    settings.googleClientId = QString::fromUtf8(build::kGoogleClientId);
    settings.googleClientSecret = QString::fromUtf8(build::kGoogleClientSecret);
    return settings;
}

ServiceSettings ServiceSettings::current()
{
    QMutexLocker lock(&settingsMutex());
    auto &settings = settingsInForce();
    // Filled lazily under the lock, so the first caller on any thread sets the build values once.
    if (!settings)
        settings = fromBuild();
    return *settings;
}

ServiceSettings ServiceSettings::setCurrent(ServiceSettings replacement)
{
    QMutexLocker lock(&settingsMutex());
    auto &settings = settingsInForce();
    // When nothing has been set yet, the previous values returned are the build's, as current()
    // would have reported.
    ServiceSettings previous = settings ? *settings : fromBuild();
    settings = std::move(replacement);
    return previous;
}

} // namespace veltrano
