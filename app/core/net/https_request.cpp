#include "core/net/https_request.h"

#include "core/async/signal_race.h"
#include "core/errors.h"
#include "core/net/socket_failure.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslSocket>

#include <algorithm>
#include <memory>

namespace veltrano::net {

std::optional<QByteArray> HttpsResponse::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

namespace {

using std::chrono::milliseconds;

constexpr qint64 kReadBufferBytes = 256 * 1024;

// What the reply has reported so far. Filled by connections that live as
// long as the reply, so nothing reported between two waits is lost.
struct Progress {
    bool connected = false; // TLS established
    bool sent = false;      // the request has begun to leave (Qt says "sent" after its head)
    qint64 uploaded = 0;    // bytes of the request body that have left
    QList<QSslError> certificateErrors;
};

bool headArrived(const QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

// Errors that mean the exchange itself broke (as opposed to QNetworkReply's
// way of flagging a 4xx or 5xx status, which is an answer like any other).
bool isTransportError(QNetworkReply::NetworkError error)
{
    if (error == QNetworkReply::NoError)
        return false;
    return error < QNetworkReply::ContentAccessDenied || error == QNetworkReply::ProtocolFailure;
}

NetError transportFailure(const QNetworkReply *reply, const Progress &progress, NetStage stage)
{
    using E = QAbstractSocket::SocketError;
    E socketError = E::UnknownSocketError;
    switch (reply->error()) {
    case QNetworkReply::ConnectionRefusedError: socketError = E::ConnectionRefusedError; break;
    case QNetworkReply::HostNotFoundError: socketError = E::HostNotFoundError; break;
    case QNetworkReply::RemoteHostClosedError: socketError = E::RemoteHostClosedError; break;
    case QNetworkReply::TimeoutError: socketError = E::SocketTimeoutError; break;
    case QNetworkReply::SslHandshakeFailedError: socketError = E::SslHandshakeFailedError; break;
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError: socketError = E::ProxyConnectionRefusedError; break;
    case QNetworkReply::ProtocolFailure: socketError = E::UnsupportedSocketOperationError; break;
    default: break;
    }
    // A handshake that ends before the connection is up is a TLS failure
    // whatever the reply calls it (certificate errors arrive first).
    if (!progress.certificateErrors.isEmpty() && stage == NetStage::Connect)
        socketError = E::SslHandshakeFailedError;
    return socketFailure(socketError, progress.certificateErrors, stage);
}

// Where the exchange stands, for the stage of a failure.
NetStage stageOf(const QNetworkReply *reply, const Progress &progress)
{
    if (headArrived(reply))
        return NetStage::Read;
    if (progress.sent)
        return NetStage::Command;
    return progress.connected ? NetStage::Write : NetStage::Connect;
}

class Deadlines {
public:
    Deadlines(const HttpsLimits &limits, qint64 bodyBytes)
        : _total(limits.total), _rate(limits.minBytesPerSecond), _body(bodyBytes), _counted(bodyBytes)
    {
        _elapsed.start();
    }

    // The request has left our buffers when the system has taken it; the
    // server may still be receiving it. With a rate, the wait for the head
    // allows the body's time at that rate on top.
    milliseconds bodyInFlight() const { return milliseconds(_rate > 0 ? _body * 1000 / _rate : 0); }

    // A wait of at most `wait`, cut to what is left of the total.
    qint64 until(milliseconds wait) const { return _elapsed.elapsed() + capped(wait).count(); }
    milliseconds left(qint64 until) const { return milliseconds(std::max<qint64>(0, until - _elapsed.elapsed())); }
    // Response bytes received: the total grows by their time at the rate.
    void received(qint64 bytes) { _counted += bytes; }

private:
    milliseconds capped(milliseconds wait) const
    {
        if (!_total)
            return wait;
        const qint64 allowance = _rate > 0 ? _counted * 1000 / _rate : 0;
        return std::min(wait, milliseconds(std::max<qint64>(0, _total->count() + allowance - _elapsed.elapsed())));
    }

    std::optional<milliseconds> _total;
    qint64 _rate;
    qint64 _body;
    qint64 _counted; // request body and response bytes
    QElapsedTimer _elapsed;
};

// Resumes on the reply's next report; false when the wait ran out first.
QCoro::Task<bool> nextReport(QNetworkReply *reply, milliseconds wait)
{
    async::SignalRace race(wait);
    race.on(reply, &QNetworkReply::encrypted);
    race.on(reply, &QNetworkReply::uploadProgress);
    race.on(reply, &QNetworkReply::requestSent);
    race.on(reply, &QNetworkReply::metaDataChanged);
    race.on(reply, &QNetworkReply::readyRead);
    race.on(reply, &QNetworkReply::finished);
    const async::RaceResult result = co_await race;
    co_return !result.timedOut();
}

// A request body that cannot be rewound. QNetworkAccessManager re-sends a
// request on its own when the connection closes before the response head
// arrives, whatever the verb; a lost answer to a POST would then be
// repeated and the repetition's answer reported as the only one. It has to
// rewind the body to do that, so a body it cannot rewind turns the re-send
// into a failure (ContentReSendError) and such a request leaves at most
// once. The length is announced, so the body is streamed from here
// rather than copied into a buffer Qt could rewind.
class OneShotBody : public QIODevice {
public:
    explicit OneShotBody(QByteArray bytes) : _bytes(std::move(bytes)) { open(QIODevice::ReadOnly); }

    bool isSequential() const override { return true; }
    bool reset() override { return false; }
    qint64 bytesAvailable() const override { return _bytes.size() - _position + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 count = std::min(maxSize, qint64(_bytes.size()) - _position);
        std::copy_n(_bytes.constData() + _position, count, data);
        _position += count;
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray _bytes;
    qint64 _position = 0;
};

// Aborts the reply and drops the client when the call ends, however it ends.
struct Client {
    // Declared first, so it is destroyed after the manager and its replies.
    std::unique_ptr<OneShotBody> body;
    std::unique_ptr<QNetworkAccessManager> manager = std::make_unique<QNetworkAccessManager>();
    QNetworkReply *reply = nullptr;

    ~Client()
    {
        if (reply) {
            reply->disconnect();
            reply->abort();
        }
    }
};

} // namespace

QNetworkRequest networkRequest(const HttpsRequest &request)
{
    QNetworkRequest out(request.url);
    out.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // HTTP/1.1 only: the deadlines, the read buffer bound and the fakes the
    // tests run against are all HTTP/1.1; an untested second protocol path
    // would gain nothing for single requests on fresh connections.
    out.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    out.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    out.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    out.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    out.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    out.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    QSslConfiguration tls = request.tls;
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    out.setSslConfiguration(tls);
    // Set by hand, so QNetworkAccessManager neither asks for nor decodes
    // compressed bodies.
    out.setRawHeader("Accept-Encoding", "identity");
    for (const auto &[name, value] : request.headers)
        out.setRawHeader(name, value);
    return out;
}

QCoro::Task<HttpsResponse> sendHttps(HttpsRequest request)
{
    const QString host = request.url.host();
    const bool loopbackHttp = request.allowLoopbackHttp && request.url.scheme() == QLatin1String("http") &&
                              (host == QLatin1String("127.0.0.1") || host == QLatin1String("::1") ||
                               host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0);
    if ((request.url.scheme() != QLatin1String("https") && !loopbackHttp) || host.isEmpty())
        throw ArgumentError(QStringLiteral("Only https addresses can be requested."));

    const bool withBody = request.hasBody || request.verb != "GET";
    Deadlines deadlines(request.limits, withBody ? request.body.size() : 0);
    Client client;
    client.manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    const QNetworkRequest networkRequestValue = networkRequest(request);
    // Only a GET may go without a body (and so be re-sent by Qt: a read
    // repeated once changes nothing); every other verb carries one, empty
    // when the caller gave none, so it leaves at most once.
    if (withBody) {
        QNetworkRequest withLength = networkRequestValue;
        withLength.setHeader(QNetworkRequest::ContentLengthHeader, request.body.size());
        withLength.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        client.body = std::make_unique<OneShotBody>(request.body);
        client.reply = client.manager->sendCustomRequest(withLength, request.verb, client.body.get());
    } else {
        client.reply = client.manager->sendCustomRequest(networkRequestValue, request.verb);
    }
    QNetworkReply *reply = client.reply;
    // Qt's HTTP thread stops reading from the socket while this much is
    // waiting for us, so a fast server cannot pile up more than the limit
    // (and a bounded buffer) in memory before the cap is checked.
    reply->setReadBufferSize(kReadBufferBytes);

    auto progress = std::make_shared<Progress>();
    QObject::connect(reply, &QNetworkReply::encrypted, reply, [progress] { progress->connected = true; });
    QObject::connect(reply, &QNetworkReply::requestSent, reply, [progress] {
        progress->connected = true;
        progress->sent = true;
    });
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply,
                     [progress](qint64 sent, qint64) { progress->uploaded = std::max(progress->uploaded, sent); });
    QObject::connect(reply, &QNetworkReply::sslErrors, reply,
                     [progress](const QList<QSslError> &errors) { progress->certificateErrors += errors; });

    const auto failIfBroken = [&] {
        if (reply->isFinished() && isTransportError(reply->error()))
            throw transportFailure(reply, *progress, stageOf(reply, *progress));
    };

    // Connection (name resolution, TCP, TLS).
    const qint64 connectUntil = deadlines.until(request.limits.connect);
    while (!progress->connected && !headArrived(reply) && !reply->isFinished()) {
        if (!co_await nextReport(reply, deadlines.left(connectUntil)))
            throw timeoutFailure(NetStage::Connect);
    }
    failIfBroken();

    // The request and the response head. The wait starts again whenever
    // more of the body has left and once all of the request has: a large
    // body on a slow link is no failure while it keeps leaving.
    const qint64 bodyBytes = withBody ? request.body.size() : 0;
    const auto headWait = [&] {
        const bool bodyLeft = progress->sent && progress->uploaded >= bodyBytes;
        return deadlines.until(request.limits.head + (bodyLeft ? deadlines.bodyInFlight() : milliseconds(0)));
    };
    qint64 headUntil = headWait();
    qint64 uploaded = progress->uploaded;
    bool sent = progress->sent;
    while (!headArrived(reply) && !reply->isFinished()) {
        if (!co_await nextReport(reply, deadlines.left(headUntil)))
            throw timeoutFailure(stageOf(reply, *progress));
        if (progress->uploaded != uploaded || progress->sent != sent) {
            uploaded = progress->uploaded;
            sent = progress->sent;
            headUntil = headWait();
        }
    }
    failIfBroken();
    if (!headArrived(reply))
        throw transportFailure(reply, *progress, NetStage::Command);

    HttpsResponse response;
    response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    for (const auto &pair : reply->rawHeaderPairs())
        response.headers.append({pair.first, pair.second});
    if (request.bodyMode == HttpsBodyMode::Skip)
        co_return response;

    const bool keep = request.bodyMode == HttpsBodyMode::Read;
    if (keep) {
        bool known = false;
        const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && announced > request.maxBodyBytes)
            throw HttpsBodyTooLarge(response.status);
    }
    for (;;) {
        const qint64 chunkUntil = deadlines.until(request.limits.chunk);
        while (reply->bytesAvailable() == 0 && !reply->isFinished()) {
            if (!co_await nextReport(reply, deadlines.left(chunkUntil)))
                throw timeoutFailure(NetStage::Read);
        }
        const qint64 available = reply->bytesAvailable();
        if (available > 0) {
            if (keep && response.body.size() + available > request.maxBodyBytes)
                throw HttpsBodyTooLarge(response.status);
            const QByteArray chunk = reply->read(available);
            deadlines.received(chunk.size());
            if (keep)
                response.body += chunk;
            continue;
        }
        // Finished with nothing left to read.
        failIfBroken();
        co_return response;
    }
}

} // namespace veltrano::net
