#pragma once
// One HTTPS exchange over QNetworkAccessManager with the rules every outside
// service call of the application follows:
//
// - https only, and the certificate is always verified against the URL's
//   host with the CAs of `tls` (tests trust their test CA there; TLS errors
//   are never ignored);
// - redirects are never followed: a 3xx comes back as a status like any
//   other;
// - "accept-encoding: identity" is always sent and nothing is decompressed,
//   so byte limits count the bytes the server sent;
// - every wait has a deadline (connection; the request's body as it leaves,
//   the response head after it; each body chunk) and optionally the whole
//   exchange has one, which may grow with the bytes moved;
// - the body is read as it arrives and the exchange is aborted as soon as
//   it would pass its byte limit, so a hostile response never holds more
//   than the limit plus one chunk in memory;
// - every call has its own client and HTTP/1.1 connection, closed forcibly
//   (any connection still open is abandoned) before the call returns or
//   fails.
//
// Any status is returned as a value; callers decide what counts as success.
// Failures are NetError: Refused/Tls/Timeout/Closed/Socket by stage
// (Connect: name resolution, TCP and TLS; Write: sending the request;
// Command: waiting for the response head; Read: the body), and
// HttpsBodyTooLarge (kind Limit, stage Read) for the byte limit.

#include "core/net/net_error.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QCoroTask>
#include <QList>
#include <QSslConfiguration>
#include <QUrl>

#include <chrono>
#include <optional>
#include <utility>

namespace veltrano::net {

using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

struct HttpsLimits {
    // Name resolution, TCP and the TLS handshake.
    std::chrono::milliseconds connect{20'000};
    // Sending the request without progress (a large body may take longer
    // in all, as long as it keeps leaving), then receiving the response
    // head once the request has left (with `minBytesPerSecond`, plus the
    // body's time at that rate: the server may still be receiving it).
    std::chrono::milliseconds head{20'000};
    // Silence before each body chunk, the first included.
    std::chrono::milliseconds chunk{20'000};
    // The whole exchange, when set; every wait above is cut to what is left.
    std::optional<std::chrono::milliseconds> total{};
    // With `total`: the whole exchange may take in addition the time its
    // request body and the response bytes received so far need at this
    // rate (see TransferPace), so a large transfer on a slow but steady
    // link passes while a peer that trickles is cut off. 0: `total` is fixed.
    qint64 minBytesPerSecond = 0;
};

// What happens to the response body.
enum class HttpsBodyMode {
    Read,    // kept, up to `maxBodyBytes`
    Skip,    // not read at all: the call returns once the head has arrived
    Discard, // read to its end and dropped (no byte limit; use a total deadline)
};

struct HttpsRequest {
    QByteArray verb = "GET";
    QUrl url;
    // Sent as given, after "accept-encoding: identity".
    HttpHeaders headers{};
    // Sent when `hasBody` (an empty body is still a body for POST). Every
    // verb but GET is sent with a body, an empty one when `hasBody` is false:
    // a request that may change something leaves at most once, also when its
    // connection drops before the answer (Qt would otherwise re-send it).
    QByteArray body{};
    bool hasBody = false;
    HttpsLimits limits{};
    HttpsBodyMode bodyMode = HttpsBodyMode::Read;
    // A body of exactly this many bytes is accepted, one more fails.
    qint64 maxBodyBytes = 0;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // Also accept plain http to 127.0.0.1, ::1 or localhost, for services a
    // developer runs on this computer; nothing else ever leaves unencrypted.
    bool allowLoopbackHttp = false;
};

struct HttpsResponse {
    int status = 0;
    HttpHeaders headers{}; // as received, names in the server's letter case
    QByteArray body{};

    // The first header of that name (compared without regard to case).
    std::optional<QByteArray> header(QByteArrayView name) const;
    bool isRedirect() const { return status >= 300 && status <= 399; }
};

// The response body would pass the request's `maxBodyBytes` (also when an
// announced content length already says so). The head has arrived, so the
// status is known: a caller whose request may have changed something can
// say what the server answered.
class HttpsBodyTooLarge : public NetError {
public:
    explicit HttpsBodyTooLarge(int status = 0)
        : NetError(NetErrorKind::Limit, NetStage::Read, QStringLiteral("The server's response was too large.")),
          _status(status)
    {
    }
    int status() const noexcept { return _status; }

private:
    int _status;
};

// Performs the exchange. A URL that is not https (or has no host) is refused
// with an ArgumentError before anything is sent (see allowLoopbackHttp).
QCoro::Task<HttpsResponse> sendHttps(HttpsRequest request);

// The request QNetworkAccessManager sends for `request` (its url, headers
// and TLS): no redirects followed, HTTP/1.1, no cache, no cookies or stored
// credentials either way, peer verification on, "accept-encoding: identity".
// For callers that drive the reply themselves.
QNetworkRequest networkRequest(const HttpsRequest &request);

} // namespace veltrano::net
