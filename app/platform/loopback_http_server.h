#pragma once
// A short-lived HTTP server on the IPv4 loopback address, on a port that the
// system chooses: what a browser sign-in redirects to (RFC 8252 section
// 7.3). Anything on the machine can connect to it (loopback TCP is not per
// user, and the port is in the authorization request), so every connection
// is bounded: one request head of at most `maxHeadBytes` (read by
// HttpRequestHeadReader, strict HTTP/1.1), a short deadline for the whole
// request head, line and fields (a browser sends it at once), a deadline
// from accept to the last byte of the answer, a cap on connections open at
// once, and one request per connection ("connection: close"). Idle or
// stalled connections cannot starve the redirect: at the cap a new
// connection takes the place of the oldest one whose request is still
// incomplete, and only when every open connection has been answered (and
// is still sending its answer) is the new one dropped at accept.
//
// Each complete request goes to the handler, which answers at once (a
// handler that throws gets its request answered with 500, and the server
// goes on); a head that is malformed gets 400, one past the limit 431, and a
// connection that misses a deadline, or gives up its place, is dropped
// without an answer. None of these reach the handler. close() stops
// listening and drops every open connection; it runs again, harmlessly, on
// destruction.
//
// States: created -> listening (listen()) -> closed (close()); a server is
// never reopened.

#include "core/net/http_request_head.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

class QTcpSocket;

namespace veltrano {

struct LoopbackHttpAnswer {
    int status = 404;
    QList<std::pair<QByteArray, QByteArray>> headers{}; // framing headers are added
    QByteArray body{};
};

struct LoopbackHttpLimits {
    qsizetype maxHeadBytes = net::HttpRequestHeadReader::kDefaultMaxHeadBytes;
    int maxConnections = 8;
    std::chrono::milliseconds requestDeadline{1'000};
    std::chrono::milliseconds connectionDeadline{10'000};
};

class LoopbackHttpServer : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<LoopbackHttpAnswer(const net::HttpRequestHead &)>;

    explicit LoopbackHttpServer(Handler handler, LoopbackHttpLimits limits = {});
    ~LoopbackHttpServer() override;

    // Binds 127.0.0.1 on a free port and starts accepting; a NetError when
    // that fails.
    void listen();
    quint16 port() const;
    bool isListening() const;
    int openConnections() const { return int(_connections.size()); }
    void close();

Q_SIGNALS:
    // The listening socket itself failed (accepting a connection); the
    // server keeps what it has but may receive nothing more.
    void failed();

private:
    struct Connection;
    void accept();
    bool makeRoom();
    void read(Connection &connection);
    LoopbackHttpAnswer handled(const net::HttpRequestHead &head) const;
    void answer(Connection &connection, const LoopbackHttpAnswer &answer);
    void drop(QTcpSocket *socket);

    Handler _handler;
    LoopbackHttpLimits _limits;
    QTcpServer _server;
    std::vector<std::unique_ptr<Connection>> _connections;
    bool _closed = false;
};

} // namespace veltrano
