/*
 * Finds mail server settings for an address. domainFor checks the address and yields its
 * lower-cased domain. find answers Yahoo's consumer domains from constants, and otherwise tries
 * the two document URLs from the service settings in order. parse hands each fetched document to
 * readAutoconfigDocument, and the first one that yields settings wins.
 */
#include "mail/autoconfig/provider_autoconfig.h"

#include "core/errors.h"
#include "core/service_settings.h"
#include "core/white_space.h"
#include "mail/autoconfig/autoconfig_document.h"
#include "mail/autoconfig/autoconfig_http.h"

#include <QStringList>

#include <algorithm>

namespace veltrano::autoconfig {

namespace {

constexpr qsizetype kMaxAddress = 1'024;

// White space, angle brackets and control characters make an address
// unusable wherever they stand.
bool isForbiddenInAddress(QChar c)
{
    const char16_t u = c.unicode();
    return isTrimmedWhiteSpace(u) || isAsciiControl(u) || u == u'<' || u == u'>';
}

} // namespace

const QStringList &ProviderAutoconfig::yahooDomains()
{
    // Compared with the lower-cased domain, so these entries must stay lower case.
    static const QStringList domains{QStringLiteral("yahoo.com"), QStringLiteral("ymail.com"),
                                     QStringLiteral("rocketmail.com")};
    return domains;
}

ProviderAutoconfig::ProviderAutoconfig()
    : _fetch([](QUrl uri) { return AutoconfigHttp().read(std::move(uri)); })
{
}

QString ProviderAutoconfig::domainFor(const QString &address)
{
    const FormatError unusable(QStringLiteral("Enter your email address first."));
    // The length is checked before splitting, so an oversized input is refused without building
    // its parts.
    if (address.size() > kMaxAddress)
        throw unusable;
    const QStringList parts = address.split(QLatin1Char('@'));
    if (parts.size() != 2 || parts[0].isEmpty() || std::any_of(address.begin(), address.end(), isForbiddenInAddress))
        throw unusable;
    const QString &domain = parts[1];
    // A single-label domain such as "localhost" passes isHostName but has no dot, so it is
    // refused.
    if (!isHostName(domain) || !domain.contains(QLatin1Char('.')))
        throw unusable;
    return domain.toLower();
}

QCoro::Task<std::optional<MailServerSettings>> ProviderAutoconfig::find(QString address) const
{
    const QString domain = domainFor(address);
    if (yahooDomains().contains(domain)) {
        MailServerSettings settings;
        settings.imapHost = QString::fromLatin1(kYahooImapHost);
        settings.smtpHost = QString::fromLatin1(kYahooSmtpHost);
        // The address as typed, not lower-cased, is the login name. Both startTls flags stay
        // false, so both servers use TLS from the first byte.
        settings.username = address;
        settings.imapPort = 993;
        settings.smtpPort = 465;
        co_return settings;
    }

    const ServiceSettings services = ServiceSettings::current();
    const QUrl documents[] = {
        ServiceSettings::document(services.autoconfigDocument, domain),
        ServiceSettings::document(services.wellKnownAutoconfigDocument, domain),
    };
    for (const QUrl &uri : documents) {
        std::optional<QString> text;
        try {
            // A FormatError from fetch, such as a refused URL, moves on to the next URL; any other
            // exception leaves find.
            text = co_await _fetch(uri);
        } catch (const FormatError &) {
            continue;
        }
        if (!text)
            continue;
        try {
            if (auto settings = parse(*text, address))
                co_return settings;
        } catch (const FormatError &) {
            // A document that breaks a rule is no answer; try the next one.
        }
    }
    co_return std::nullopt;
}

std::optional<MailServerSettings> ProviderAutoconfig::parse(const QString &document, const QString &address)
{
    // domainFor runs here too, so parse called on its own also refuses an unusable address.
    return readAutoconfigDocument(document, address, domainFor(address));
}

} // namespace veltrano::autoconfig
