#pragma once
// The client of the draft-attachment blob service: one blob per request,
// addressed by its attachment id under "/v2/blobs/" of the service address,
// with the bearer token of the stored connection. Redirects are never
// followed (a 3xx is a failed status), every body is read against its limit
// as it arrives, and the whole exchange has a deadline.
//
//   download: GET  -> 200 and exactly the attachment's size in bytes
//   upload:   POST -> 200 and {"id", "size", "sha256"} equal to the record's
//
// The token is a secret: it leaves only in the Authorization header and is
// never logged or shown.

#include "domain/draft_attachment.h"

#include <QByteArray>
#include <QCoroTask>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

namespace veltrano {

class SyncApi {
public:
    static constexpr qint64 maxOtherBody = 4'096;
    static constexpr std::chrono::milliseconds connectLimit{15'000};
    static constexpr std::chrono::milliseconds exchangeLimit{60'000};

    // `endpoint` must have passed validateEndpoint. `tls` holds the trusted
    // CAs (the platform's by default; tests add their own).
    SyncApi(QUrl endpoint, QString token, QSslConfiguration tls = QSslConfiguration::defaultConfiguration(),
            std::chrono::milliseconds limit = exchangeLimit);

    // Accepts an address with an authority, no user information, query or
    // fragment, an empty or "/" path, and the scheme https, or http on
    // 127.0.0.1, ::1 or localhost (for development). FormatError "Invalid
    // service address." for an unparsable text; SyncFailure "Use an HTTPS
    // service address. HTTP is allowed only on this computer for
    // development." otherwise.
    static QUrl validateEndpoint(const QString &address);

    // The downloaded bytes, or for an upload the acknowledgement's bytes.
    // The record's FormatErrors; SyncFailures "Attachment size changed.",
    // "Attachment response exceeded its expected size.", "Attachment
    // transfer failed. Your draft remains saved." (with the status),
    // "Attachment download was incomplete.", "Invalid attachment
    // acknowledgement.", and "Attachment transfer interrupted. Retry when
    // connected." for every other failure.
    QCoro::Task<QByteArray> transferAttachment(DraftAttachment attachment,
                                               std::optional<QByteArray> upload = std::nullopt) const;

    const QUrl &endpoint() const { return _endpoint; }

private:
    QUrl _endpoint;
    QString _token;
    QSslConfiguration _tls;
    std::chrono::milliseconds _limit;
};

} // namespace veltrano
