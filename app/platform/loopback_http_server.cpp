#include "platform/loopback_http_server.h"

#include "core/net/net_error.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace veltrano {

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    default:
        return "";
    }
}

} // namespace

struct LoopbackHttpServer::Connection {
    Connection(QTcpSocket *s, qsizetype maxHeadBytes)
        : socket(s), deadline(new QTimer(s)), requestDeadline(new QTimer(s)), reader(maxHeadBytes)
    {
    }
    QTcpSocket *socket;
    QTimer *deadline; // children of the socket, so they go with it
    QTimer *requestDeadline;
    net::HttpRequestHeadReader reader;
    // The whole request head has been read (or refused) and answered; until
    // then the connection is incomplete and may give up its place.
    bool answered = false;
};

LoopbackHttpServer::LoopbackHttpServer(Handler handler, LoopbackHttpLimits limits)
    : _handler(std::move(handler)), _limits(limits)
{
    connect(&_server, &QTcpServer::newConnection, this, &LoopbackHttpServer::accept);
    connect(&_server, &QTcpServer::acceptError, this, [this] { Q_EMIT failed(); });
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    close();
}

void LoopbackHttpServer::listen()
{
    if (_closed || !_server.listen(QHostAddress(QHostAddress::LocalHost), 0))
        throw net::NetError(net::NetErrorKind::Socket, net::NetStage::Connect,
                            QStringLiteral("The sign-in could not wait for the browser. Try again."));
}

quint16 LoopbackHttpServer::port() const
{
    return _server.serverPort();
}

bool LoopbackHttpServer::isListening() const
{
    return _server.isListening();
}

void LoopbackHttpServer::close()
{
    _closed = true;
    _server.close();
    while (!_connections.empty())
        drop(_connections.back()->socket);
}

void LoopbackHttpServer::accept()
{
    while (_server.hasPendingConnections()) {
        QTcpSocket *socket = _server.nextPendingConnection();
        if (_closed || !makeRoom()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Qt stops reading from the system once this much is buffered, so a
        // client that sends without end holds at most one head's worth.
        socket->setReadBufferSize(_limits.maxHeadBytes + 1);
        auto connection = std::make_unique<Connection>(socket, _limits.maxHeadBytes);
        Connection &c = *connection;
        _connections.push_back(std::move(connection));
        c.deadline->setSingleShot(true);
        connect(c.deadline, &QTimer::timeout, this, [this, socket] { drop(socket); });
        c.requestDeadline->setSingleShot(true);
        connect(c.requestDeadline, &QTimer::timeout, this, [this, socket] { drop(socket); });
        connect(socket, &QTcpSocket::readyRead, this, [this, &c] { read(c); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { drop(socket); });
        c.deadline->start(_limits.connectionDeadline);
        c.requestDeadline->start(_limits.requestDeadline);
        read(c);
    }
}

bool LoopbackHttpServer::makeRoom()
{
    if (int(_connections.size()) < _limits.maxConnections)
        return true;
    // The oldest connection whose request is still incomplete gives up its
    // place: connections that stay silent, or send part of a request and then
    // stall, must not keep the browser out. One that has been answered keeps
    // its place until its answer has left or its own deadline.
    const auto incomplete = std::find_if(_connections.begin(), _connections.end(),
                                         [](const auto &c) { return !c->answered; });
    if (incomplete == _connections.end())
        return false;
    drop((*incomplete)->socket);
    return true;
}

void LoopbackHttpServer::read(Connection &connection)
{
    using Status = net::HttpRequestHeadReader::Status;
    while (!connection.answered && connection.socket->bytesAvailable() > 0) {
        const QByteArray bytes = connection.socket->read(connection.reader.room() + 1);
        switch (connection.reader.feed(bytes)) {
        case Status::NeedMore:
            continue;
        case Status::Complete:
            answer(connection, handled(connection.reader.head()));
            return;
        case Status::Malformed:
            answer(connection, LoopbackHttpAnswer{400});
            return;
        case Status::TooLarge:
            answer(connection, LoopbackHttpAnswer{431});
            return;
        }
    }
}

LoopbackHttpAnswer LoopbackHttpServer::handled(const net::HttpRequestHead &head) const
{
    // A handler that fails answers 500; its exception must not reach the
    // event loop, which would end the program, and the server keeps
    // waiting for the request it is there for.
    try {
        return _handler(head);
    } catch (...) {
        return LoopbackHttpAnswer{500};
    }
}

void LoopbackHttpServer::answer(Connection &connection, const LoopbackHttpAnswer &answer)
{
    connection.answered = true;
    connection.requestDeadline->stop();
    QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reasonPhrase(answer.status) + "\r\n";
    for (const auto &[name, value] : answer.headers)
        out += name + ": " + value + "\r\n";
    out += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\nConnection: close\r\n\r\n" + answer.body;
    connection.socket->write(out);
    // Closes once the answer has left; the deadline still guards a client
    // that does not read it.
    connection.socket->disconnectFromHost();
}

void LoopbackHttpServer::drop(QTcpSocket *socket)
{
    const auto found = std::find_if(_connections.begin(), _connections.end(),
                                    [socket](const auto &c) { return c->socket == socket; });
    if (found == _connections.end())
        return;
    // Disconnected first, so nothing of this connection runs again; the
    // socket and its timer go on a later turn, as this may run inside one of
    // their signals.
    for (QTimer *timer : {(*found)->deadline, (*found)->requestDeadline}) {
        timer->stop();
        timer->disconnect(this);
    }
    socket->disconnect(this);
    _connections.erase(found);
    socket->abort();
    socket->deleteLater();
}

} // namespace veltrano
