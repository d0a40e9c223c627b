#pragma once
// Where the application's outside services live and who it is to them: the
// base addresses of the OAuth endpoints of Microsoft and Google, of Google's
// user-information endpoint and of Microsoft Graph, the two autoconfiguration
// document addresses, the provider client ids and the Google desktop client
// secret, and the TLS trust every HTTPS call uses.
//
// The values come from the build (CMake cache variables with the production
// addresses as defaults; client ids and the secret default to empty, which
// makes that provider unavailable). Tests replace them at run time with
// setCurrent() to point every client at a local fake that presents a test
// CA. Whatever the values, the address checks of the callers (https only,
// the Graph host and port) compare against them and are never loosened.

#include <QSslConfiguration>
#include <QString>
#include <QUrl>

namespace veltrano {

struct ServiceSettings {
    // Base addresses: scheme, host and port (an https origin, no path).
    QUrl microsoftLogin;  // Microsoft identity platform
    QUrl googleAccounts;  // Google's authorization endpoint host
    QUrl googleToken;     // Google's token endpoint host
    QUrl googleApi;       // Google's user-information endpoint host
    QUrl graph;           // Microsoft Graph
    // Document addresses in which "{domain}" stands for the address's domain.
    QString autoconfigDocument;
    QString wellKnownAutoconfigDocument;

    QString microsoftClientId;
    QString googleClientId;
    QString googleClientSecret;

    // CAs and protocol settings for every outside HTTPS call. Peers are
    // always verified.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();

    // `base` with `path` appended (the base has no path of its own).
    static QUrl endpoint(const QUrl &base, const QString &path);
    // The autoconfiguration document address for `domain`.
    static QUrl document(const QString &pattern, const QString &domain);

    // The values supplied to the build.
    static ServiceSettings fromBuild();
    // The values in force (the build's until setCurrent()); thread-safe.
    static ServiceSettings current();
    // Replaces the values in force; returns the previous ones.
    static ServiceSettings setCurrent(ServiceSettings settings);
};

} // namespace veltrano
