/*
 * Serves scripted HTTPS replies on loopback for tests. The QSslServer hands over each connection
 * once its handshake is done, and accept() wraps it in a Connection kept in `open`. read() gathers
 * bytes until the head and the declared body are complete, records the Request, and asks
 * replyFor() for a route reply or the responder. play() then writes the head, and sendNext() sends
 * the body in timed pieces before closing. Requests, malformed reasons and counters build up in
 * Impl for the test to read. readRequestsAt() only affects connections accepted after it is
 * called.
 */
#include "support/https_fake.h"

#include "support/async_test.h"

#include <QPointer>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <list>
#include <map>

namespace veltrano::test {

namespace {

// A request whose blank line has not appeared within this many bytes is dropped as malformed.
constexpr qsizetype kMaxHead = 64 * 1024;
// Enough for the largest request of the application: a Graph sendMail of
// 15 MiB of MIME as base64 (20 MiB).
constexpr qsizetype kMaxBody = 24 * 1024 * 1024;
// The receive buffer of a connection that reads at a pace.
constexpr int kPacedSocketBuffer = 64 * 1024;

// This is a linear scan that returns the first match. Later headers with the same name are
// ignored.
std::optional<QByteArray> findHeader(const HttpsFake::Headers &headers, QByteArrayView name)
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

// Statuses not in the list still go out with their exact number, followed by the phrase "Status".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

} // namespace

// Content-Length is not set here; play() adds it from the body.
HttpsFake::Reply HttpsFake::Reply::json(int status, const QByteArray &body)
{
    Reply reply(status);
    reply.header("Content-Type", "application/json; charset=utf-8").body(body);
    return reply;
}

HttpsFake::Reply HttpsFake::Reply::redirect(int status, const QString &location)
{
    Reply reply(status);
    reply.header("Location", location.toUtf8()).header("Content-Type", "text/plain").body("moved");
    return reply;
}

// Headers are appended in order, so repeating a name sends that header twice.
HttpsFake::Reply &HttpsFake::Reply::header(const QByteArray &name, const QByteArray &value)
{
    _headers.append({name, value});
    return *this;
}

HttpsFake::Reply &HttpsFake::Reply::body(const QByteArray &bytes)
{
    _body = bytes;
    return *this;
}

// A size of 0 or less, the default, sends the rest of the body in one write.
HttpsFake::Reply &HttpsFake::Reply::inChunks(qsizetype size, std::chrono::milliseconds interval)
{
    _chunkSize = size;
    _interval = interval;
    return *this;
}

HttpsFake::Reply &HttpsFake::Reply::chunkedEncoding()
{
    _framing = Framing::Chunked;
    return *this;
}

HttpsFake::Reply &HttpsFake::Reply::closeDelimited()
{
    _framing = Framing::CloseDelimited;
    return *this;
}

// This only has an effect with the default content-length framing.
HttpsFake::Reply &HttpsFake::Reply::announcedLength(qint64 length)
{
    _announcedLength = length;
    return *this;
}

HttpsFake::Reply &HttpsFake::Reply::stallBeforeHead()
{
    _stallBeforeHead = true;
    return *this;
}

HttpsFake::Reply &HttpsFake::Reply::closeBeforeHead()
{
    _closeBeforeHead = true;
    return *this;
}

// play() cuts the body to these bytes, and sendNext() then leaves the connection open without
// closing it.
HttpsFake::Reply &HttpsFake::Reply::stallAfterBodyBytes(qsizetype bytes)
{
    _stallAfter = bytes;
    return *this;
}

std::optional<QByteArray> HttpsFake::Request::header(QByteArrayView name) const
{
    return findHeader(headers, name);
}

// For example, "scope=a+b" becomes "scope=a%20b", which reads back as "a b". A "+" sent as %2B
// stays a plus.
QUrlQuery HttpsFake::Request::form() const
{
    // "+" is a space in form encoding; QUrlQuery leaves it alone.
    QByteArray text = body;
    text.replace('+', "%20");
    return QUrlQuery(QString::fromUtf8(text));
}

class HttpsFake::Impl {
public:
    // `served` counts the requests this route has answered. It picks the reply index and clamps at
    // the last reply.
    struct Route {
        QList<Reply> replies;
        int served = 0;
    };

    // One accepted connection: reads one request, plays one reply.
    struct Connection {
        // The QPointer becomes null if Qt deletes the socket, and read() and sendNext() check it
        // before use.
        QPointer<QSslSocket> socket;
        QByteArray buffer;
        bool answered = false;
        QTimer timer;
        QTimer readTimer; // reads at the pace, when one is set
        QByteArray pending; // body bytes still to send
        Reply reply;
    };

    QSslServer server;
    std::map<std::pair<QByteArray, QString>, Route> routes;
    std::function<Reply(const Request &)> responder;
    QList<Request> requests;
    QStringList malformed;
    int connections = 0;
    int failedHandshakes = 0;
    // Entries are never erased. The pointers and references that timers and socket slots hold to a
    // Connection therefore stay valid until the fake is destroyed.
    std::list<std::unique_ptr<Connection>> open;
    std::optional<std::pair<qint64, std::chrono::milliseconds>> readPace;

    void accept()
    {
        while (QTcpSocket *plain = server.nextPendingConnection()) {
            auto *socket = qobject_cast<QSslSocket *>(plain);
            ++connections;
            auto connection = std::make_unique<Connection>();
            connection->socket = socket;
            Connection *c = connection.get();
            open.push_back(std::move(connection));
            // In paced mode there is no readyRead hookup at all; only the timer pulls bytes.
            if (readPace) {
                // Named copies: a lambda cannot capture a structured binding
                // in clang 14.
                const qint64 bytes = readPace->first;
                const auto interval = readPace->second;
                socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, kPacedSocketBuffer);
                // A byte count of 0 installs no timer, so the request is never read and never
                // answered.
                socket->setReadBufferSize(std::max<qint64>(1, bytes)); // 0 would mean no limit
                if (bytes == 0)
                    continue;
                QObject::connect(&c->readTimer, &QTimer::timeout, socket, [this, c, bytes] { read(*c, bytes); });
                c->readTimer.start(interval);
                continue;
            }
            QObject::connect(socket, &QSslSocket::readyRead, socket, [this, c] { read(*c); });
            // Bytes may already be buffered before the slot was connected, so one read is done
            // right away.
            read(*c);
        }
    }

    // Takes what has come (at most `most` bytes, when given).
    void read(Connection &c, qint64 most = -1)
    {
        if (!c.socket || c.answered)
            return;
        c.buffer += most < 0 ? c.socket->readAll() : c.socket->read(most);
        const qsizetype headEnd = c.buffer.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            if (c.buffer.size() > kMaxHead)
                drop(c, QStringLiteral("request head over %1 bytes").arg(kMaxHead));
            return;
        }
        // Lines are split on LF, and trimmed() then removes the trailing CR.
        const QList<QByteArray> lines = c.buffer.left(headEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        if (requestLine.size() != 3) {
            drop(c, QStringLiteral("bad request line"));
            return;
        }
        Request request;
        request.verb = requestLine[0];
        request.target = requestLine[1];
        const QUrl target(QString::fromUtf8(requestLine[1]));
        request.path = target.path();
        request.query = QUrlQuery(target.query(QUrl::FullyEncoded));
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            // A line with no colon, or with a colon in first place (an empty name), is rejected.
            if (colon <= 0) {
                drop(c, QStringLiteral("bad header line"));
                return;
            }
            request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        // Any transfer-encoding header is rejected, whatever its value.
        if (request.header("transfer-encoding")) {
            drop(c, QStringLiteral("chunked request bodies are not supported"));
            return;
        }
        bool ok = true;
        // A missing header reads as "0", so the request has an empty body.
        const qint64 length = request.header("content-length").value_or("0").toLongLong(&ok);
        if (!ok || length < 0 || length > kMaxBody) {
            drop(c, QStringLiteral("bad content-length"));
            return;
        }
        if (c.buffer.size() - (headEnd + 4) < length)
            return; // more body to come
        // Bytes past the declared length are ignored.
        request.body = c.buffer.mid(headEnd + 4, length);
        // Setting answered before play() makes any later bytes on this connection be ignored.
        c.answered = true;
        requests.append(request);
        play(c, replyFor(request));
    }

    // Verb and decoded path must both match exactly. For example, with replies [A, B], requests
    // get A, then B, then B, because min(2, 1) gives index 1.
    Reply replyFor(const Request &request)
    {
        const auto found = routes.find({request.verb, request.path});
        if (found == routes.end() || found->second.replies.isEmpty())
            return responder ? responder(request) : Reply(404).body("no route");
        Route &route = found->second;
        const int index = std::min<int>(route.served++, int(route.replies.size()) - 1);
        return route.replies[index];
    }

    void play(Connection &c, const Reply &reply)
    {
        // The connection stays open and silent until the destructor aborts it.
        if (reply._stallBeforeHead)
            return;
        if (reply._closeBeforeHead) {
            c.socket->abort();
            return;
        }
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply._status) + ' ' + reasonPhrase(reply._status) + "\r\n";
        for (const auto &[name, value] : reply._headers)
            head += name + ": " + value + "\r\n";
        switch (reply._framing) {
        case Reply::Framing::ContentLength:
            // Content-Length is the announced length when one is set, otherwise the body size.
            head += "Content-Length: " + QByteArray::number(reply._announcedLength.value_or(reply._body.size())) + "\r\n";
            break;
        case Reply::Framing::Chunked:
            head += "Transfer-Encoding: chunked\r\n";
            break;
        case Reply::Framing::CloseDelimited:
            break;
        }
        // Connection: close comes after the reply's own headers on every reply.
        head += "Connection: close\r\n\r\n";
        c.socket->write(head);
        c.reply = reply;
        c.pending = reply._stallAfter ? reply._body.left(*reply._stallAfter) : reply._body;
        c.timer.setSingleShot(true);
        // play() runs once per connection, so this is connected only once. Tying it to the socket
        // drops the slot if the socket is destroyed.
        QObject::connect(&c.timer, &QTimer::timeout, c.socket.data(), [this, &c] { sendNext(c); });
        sendNext(c);
    }

    // Each call sends one piece and then rearms the timer. For example, a 10-byte body with chunks
    // of 4 goes out as 4, 4 and 2 bytes, each framed in chunked mode as its hex size, CRLF, the
    // data and CRLF. The terminating zero chunk follows the last piece.
    void sendNext(Connection &c)
    {
        if (!c.socket)
            return;
        const bool chunked = c.reply._framing == Reply::Framing::Chunked;
        if (!c.pending.isEmpty()) {
            const qsizetype size = c.reply._chunkSize > 0 ? c.reply._chunkSize : c.pending.size();
            const QByteArray piece = c.pending.left(size);
            c.pending.remove(0, piece.size());
            c.socket->write(chunked ? QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n" : piece);
            if (!c.pending.isEmpty()) {
                c.timer.start(c.reply._interval);
                return;
            }
        }
        if (c.reply._stallAfter)
            return; // silent from here on, connection kept open
        if (chunked)
            c.socket->write("0\r\n\r\n");
        // disconnectFromHost lets pending writes go out before closing.
        c.socket->disconnectFromHost();
    }

    // The reason is recorded and the connection is aborted at once, with no reply.
    void drop(Connection &c, const QString &why)
    {
        malformed << why;
        c.answered = true;
        c.socket->abort();
    }
};

// A failed listen is reported as a test failure rather than thrown, so port() then reports 0.
HttpsFake::HttpsFake(TestCertificates::Identity identity) : _impl(std::make_unique<Impl>())
{
    _impl->server.setSslConfiguration(TestCertificates::instance().serverConfiguration(identity));
    QObject::connect(&_impl->server, &QTcpServer::pendingConnectionAvailable, &_impl->server, [this] { _impl->accept(); });
    QObject::connect(&_impl->server, &QSslServer::errorOccurred, &_impl->server,
                     [this](QSslSocket *, QAbstractSocket::SocketError) { ++_impl->failedHandshakes; });
    if (!_impl->server.listen(QHostAddress::LocalHost, 0))
        ADD_FAILURE() << "the HTTPS fake could not listen: " << _impl->server.errorString().toStdString();
}

// Stopping the timers first means no further piece or paced read is started. Aborting then ends
// the clients still waiting on stalled replies.
HttpsFake::~HttpsFake()
{
    for (auto &connection : _impl->open) {
        connection->timer.stop();
        connection->readTimer.stop();
        if (connection->socket)
            connection->socket->abort();
    }
}

void HttpsFake::route(const QByteArray &verb, const QString &path, QList<Reply> replies)
{
    // Replacing a route also resets its served count, so its first reply is used again.
    _impl->routes[{verb, path}] = Impl::Route{std::move(replies), 0};
}

void HttpsFake::respond(std::function<Reply(const Request &)> responder)
{
    _impl->responder = std::move(responder);
}

void HttpsFake::readRequestsAt(qint64 bytes, std::chrono::milliseconds interval)
{
    _impl->readPace = std::pair(bytes, interval);
}

quint16 HttpsFake::port() const
{
    return _impl->server.serverPort();
}

QUrl HttpsFake::url(const QString &path, const QString &host) const
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(host);
    url.setPort(port());
    url.setPath(path);
    return url;
}

QList<HttpsFake::Request> HttpsFake::requests() const
{
    return _impl->requests;
}

int HttpsFake::connectionCount() const
{
    return _impl->connections;
}

int HttpsFake::failedHandshakes() const
{
    return _impl->failedHandshakes;
}

QStringList HttpsFake::malformed() const
{
    return _impl->malformed;
}

ServiceSettings HttpsFake::serviceSettings() const
{
    ServiceSettings settings;
    const QUrl base = url(QString());
    settings.microsoftLogin = base;
    settings.googleAccounts = base;
    settings.googleToken = base;
    settings.googleApi = base;
    settings.graph = base;
    const QString origin = QStringLiteral("https://localhost:%1").arg(port());
    settings.autoconfigDocument = origin + QStringLiteral("/autoconfig/{domain}/config.xml");
    settings.wellKnownAutoconfigDocument = origin + QStringLiteral("/well-known/{domain}/config.xml");
    settings.tls = TestCertificates::instance().clientConfiguration();
    return settings;
}

bool HttpsFake::waitForRequests(int count, std::chrono::milliseconds watchdog) const
{
    // This counts every request recorded since construction, not only those arriving after the
    // call.
    return waitUntil([&] { return _impl->requests.size() >= count; }, watchdog);
}

} // namespace veltrano::test
