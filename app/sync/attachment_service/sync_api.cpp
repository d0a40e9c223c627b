/*
 * Implements SyncApi. validateEndpoint checks the service address once, and transferAttachment
 * makes one blob exchange per call through net::sendHttps: a GET to download, or a POST with the
 * bytes to upload. The answer is then checked in a fixed order: body size against the limit that
 * fits the status, then the status, then completeness for a download or the JSON acknowledgement
 * for an upload. Transport failures become SyncFailures with the sentences below, so callers see
 * one failure type besides the record's FormatErrors.
 */
#include "sync/attachment_service/sync_api.h"

#include "core/crypto.h"
#include "core/encoding.h"
#include "core/json.h"
#include "core/net/https_request.h"
#include "sync/attachment_service/sync_failure.h"

#include <QHostAddress>

namespace veltrano {

namespace {

// Shared sentences, so the validation and transfer paths report identical texts.
const QString httpsOnly =
    QStringLiteral("Use an HTTPS service address. HTTP is allowed only on this computer for development.");
const QString interrupted = QStringLiteral("Attachment transfer interrupted. Retry when connected.");
const QString tooLarge = QStringLiteral("Attachment response exceeded its expected size.");

bool isLoopbackName(const QString &host)
{
    return host == QLatin1String("127.0.0.1") || host == QLatin1String("::1") ||
           host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0;
}

// A body that does not parse counts as an interrupted transfer, but a parsed body that is not an
// object or has a wrong field returns false, which the caller reports as an invalid
// acknowledgement. The size is compared as a double, so JSON 1024 matches a 1024-byte record,
// while the string "1024" fails is_number.
bool acknowledges(const QByteArray &body, const DraftAttachment &attachment)
{
    json::Json object;
    try {
        object = json::parse(QString::fromUtf8(body));
    } catch (const FormatError &) {
        throw SyncFailure(interrupted);
    }
    if (!object.is_object())
        return false;
    const json::Json &id = json::memberOrNull(object, "id");
    const json::Json &size = json::memberOrNull(object, "size");
    const json::Json &sha256 = json::memberOrNull(object, "sha256");
    return id.is_string() && json::toQString(id) == attachment.id() && size.is_number() &&
           size.get<double>() == double(attachment.size()) && sha256.is_string() &&
           json::toQString(sha256) == attachment.sha256();
}

} // namespace

SyncApi::SyncApi(QUrl endpoint, QString token, QSslConfiguration tls, std::chrono::milliseconds limit)
    : _endpoint(std::move(endpoint)), _token(std::move(token)), _tls(std::move(tls)), _limit(limit)
{
}

QUrl SyncApi::validateEndpoint(const QString &address)
{
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    if (!url.isValid())
        throw FormatError(QStringLiteral("Invalid service address."));
    const QString scheme = url.scheme().toLower();
    // Plain http passes only when the host is a loopback name; any other scheme must be https.
    const bool plainLoopback = scheme == QLatin1String("http") && isLoopbackName(url.host());
    if (url.authority().isEmpty() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() ||
        url.hasFragment() || !(url.path().isEmpty() || url.path() == QLatin1String("/")) ||
        !(scheme == QLatin1String("https") || plainLoopback))
        throw SyncFailure(httpsOnly);
    return url;
}

QCoro::Task<QByteArray> SyncApi::transferAttachment(DraftAttachment attachment,
                                                    std::optional<QByteArray> upload) const
{
    // The record's FormatErrors propagate before any request is made.
    DraftAttachment::validate({attachment});
    // Checked before sending, so a mismatched upload never reaches the service.
    if (upload && upload->size() != attachment.size())
        throw SyncFailure(QStringLiteral("Attachment size changed."));

    QUrl url = _endpoint;
    url.setPath(QStringLiteral("/v2/blobs/") + attachment.id());
    net::HttpsRequest request{
        .verb = upload ? QByteArray("POST") : QByteArray("GET"),
        .url = url,
        .headers = {{"authorization", "Bearer " + _token.toUtf8()}, {"x-veltrano-draft-format", "4"}},
        .body = upload.value_or(QByteArray()),
        .hasBody = upload.has_value(),
        .limits = {.connect = connectLimit, .head = _limit, .chunk = _limit, .total = _limit},
        .bodyMode = net::HttpsBodyMode::Read,
        // The larger of the two limits; the status decides which one holds
        // below (the size only binds a download answered 200).
        .maxBodyBytes = std::max<qint64>(upload ? 0 : attachment.size(), maxOtherBody),
        .tls = _tls,
        .allowLoopbackHttp = true,
    };
    if (upload)
        request.headers.append(std::pair<QByteArray, QByteArray>("content-type", "application/octet-stream"));

    net::HttpsResponse response;
    try {
        auto sending = net::sendHttps(std::move(request));
        response = co_await std::move(sending);
    } catch (const net::HttpsBodyTooLarge &) {
        throw SyncFailure(tooLarge);
    } catch (const Failure &) {
        throw SyncFailure(interrupted);
    }
    const bool download200 = !upload && response.status == 200;
    // For a 5000-byte download answered 200 the limit is 5000; for the same download answered 404,
    // or for any upload, it is maxOtherBody (4096).
    if (response.body.size() > (download200 ? attachment.size() : maxOtherBody))
        throw SyncFailure(tooLarge);
    // Any non-200 status, 3xx included, fails here and keeps the status for the caller.
    if (response.status != 200)
        throw SyncFailure(QStringLiteral("Attachment transfer failed. Your draft remains saved."), response.status);
    if (!upload) {
        // Longer bodies were already refused above, so a download returns exactly the attachment's
        // size.
        if (response.body.size() < attachment.size())
            throw SyncFailure(QStringLiteral("Attachment download was incomplete."));
        co_return response.body;
    }
    // An upload succeeds only when the service echoes the record's id, size and sha256.
    if (!acknowledges(response.body, attachment))
        throw SyncFailure(QStringLiteral("Invalid attachment acknowledgement."));
    co_return response.body;
}

} // namespace veltrano
