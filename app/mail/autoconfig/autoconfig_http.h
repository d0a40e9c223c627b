#pragma once
// Reads one autoconfiguration document over HTTPS. Anything that keeps a
// document from arriving intact (a network or TLS problem, the time limit, a
// status other than 200, a compressed or oversized answer, text that is not
// UTF-8) gives none: a provider without a usable document simply yields no
// settings. Only a refused address is an error.

#include <QCoroTask>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

namespace veltrano::autoconfig {

struct AutoconfigHttpLimits {
    std::chrono::milliseconds connect{5'000};
    // The request, the response head and the whole body together.
    std::chrono::milliseconds total{7'000};
};

class AutoconfigHttp {
public:
    static constexpr qint64 kMaxDocumentBytes = 131'072;
    using Limits = AutoconfigHttpLimits;

    // `tls` carries the trusted CAs.
    explicit AutoconfigHttp(QSslConfiguration tls, Limits limits = {}) : _tls(std::move(tls)), _limits(limits) {}
    // The trust of the service settings in force.
    AutoconfigHttp();

    // The document text, or none. Fails with the FormatError "Invalid
    // configuration URL." for an address that is not https with a host, or
    // that has user information, a query or a fragment.
    QCoro::Task<std::optional<QString>> read(QUrl uri) const;

private:
    QSslConfiguration _tls;
    Limits _limits;
};

} // namespace veltrano::autoconfig
