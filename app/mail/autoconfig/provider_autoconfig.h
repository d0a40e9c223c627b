#pragma once
// Finds the IMAP and SMTP settings of an address's provider: the one
// provider known by heart (Yahoo's consumer domains), otherwise the
// provider's published clientConfig 1.1 document, fetched from the
// "autoconfig." host of the address's domain and then from the domain's
// well-known path, and read with strict limits. Nothing is sent to the
// provider but those two GET requests.

#include "mail/autoconfig/mail_server_settings.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace veltrano::autoconfig {

class ProviderAutoconfig {
public:
    // The document text at a URI, or none.
    using Fetch = std::function<QCoro::Task<std::optional<QString>>(QUrl)>;

    static constexpr qsizetype kMaxDocumentCharacters = 131'072;
    // The provider known by heart: Yahoo's consumer mail domains and hosts.
    static constexpr char kYahooImapHost[] = "imap.mail.yahoo.com";
    static constexpr char kYahooSmtpHost[] = "smtp.mail.yahoo.com";
    static const QStringList &yahooDomains();

    // Fetches through AutoconfigHttp with the service settings in force.
    ProviderAutoconfig();
    explicit ProviderAutoconfig(Fetch fetch) : _fetch(std::move(fetch)) {}

    // The lower-cased domain of a usable address; the FormatError "Enter your
    // email address first." otherwise.
    static QString domainFor(const QString &address);

    // The settings for `address`, or none. An unusable address fails with
    // domainFor's error; a document that breaks a rule moves on to the next;
    // a failure of `fetch` other than a FormatError ends the search.
    QCoro::Task<std::optional<MailServerSettings>> find(QString address) const;

    // Reads one document. FormatError for an unusable address, a document
    // that breaks a limit, or malformed XML; none when the document is well
    // formed but does not describe a usable IMAP and SMTP pair for the
    // address's domain.
    static std::optional<MailServerSettings> parse(const QString &document, const QString &address);

private:
    Fetch _fetch;
};

} // namespace veltrano::autoconfig
