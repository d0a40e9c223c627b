// Autoconfiguration documents from arbitrary bytes. The reader may refuse a
// document only with a FormatError; whatever it accepts must obey the
// settings' own rules (lower-case host names, ports in range, a user name).
#include "core/errors.h"
#include "mail/autoconfig/provider_autoconfig.h"

#include <QString>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace veltrano;
    const QString document = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    std::optional<autoconfig::MailServerSettings> settings;
    try {
        settings = autoconfig::ProviderAutoconfig::parse(document, QStringLiteral("Jane.Doe@example.com"));
    } catch (const FormatError &) {
        return 0;
    }
    if (!settings)
        return 0;
    const auto valid = [](const QString &host, int port) {
        return !host.isEmpty() && host == host.toLower() && port >= 1 && port <= 65535;
    };
    if (!valid(settings->imapHost, settings->imapPort) || !valid(settings->smtpHost, settings->smtpPort)
        || settings->username.isEmpty() || settings->username.contains(QLatin1Char('%')))
        std::abort();
    return 0;
}
