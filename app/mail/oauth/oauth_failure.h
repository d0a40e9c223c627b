#pragma once
// A failed OAuth step: the sentence shown to the user and a short code for
// diagnostics ("oauth_failure" for the application's own checks, an RFC 6749
// section 5.2 error code copied from a provider, or "http_<status>").

#include "core/errors.h"

namespace veltrano {

class OAuthFailure : public Failure {
public:
    explicit OAuthFailure(QString message, QString code = QStringLiteral("oauth_failure"))
        : Failure(std::move(message)), _code(std::move(code))
    {
    }
    const QString &code() const noexcept { return _code; }

private:
    QString _code;
};

} // namespace veltrano
