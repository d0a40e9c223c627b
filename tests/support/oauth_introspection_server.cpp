/*
 * Serves token introspection on a loopback port the system picks. The constructor listens and
 * hands each pending connection to serve, which answers one request per connection from its
 * readyRead handler. Each complete request head is counted, and its Bearer token is looked up
 * among the accepted tokens. A JSON verdict is then sent before the socket is closed.
 */
#include "support/oauth_introspection_server.h"

#include <QRegularExpression>
#include <QTcpSocket>

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace veltrano::test {

namespace {

constexpr qsizetype kMaxRequestBytes = 64 * 1024;

} // namespace

OAuthIntrospectionServer::OAuthIntrospectionServer()
{
    // Port 0 lets the system choose a free port; url() reads it back through serverPort().
    if (!_server.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("introspection endpoint cannot listen");
    QObject::connect(&_server, &QTcpServer::newConnection, &_server, [this] {
        while (QTcpSocket *socket = _server.nextPendingConnection())
            serve(socket);
    });
}

QString OAuthIntrospectionServer::url() const
{
    return QStringLiteral("http://127.0.0.1:%1/introspect").arg(_server.serverPort());
}

void OAuthIntrospectionServer::serve(QTcpSocket *socket)
{
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
        // A peer that sends more than 64 KiB is cut off rather than buffered.
        if (socket->bytesAvailable() > kMaxRequestBytes) {
            socket->abort();
            return;
        }
        // peek leaves the bytes buffered, so a head split over several readyRead calls is examined
        // whole on a later call; only a complete head is consumed by readAll.
        const QByteArray request = socket->peek(kMaxRequestBytes);
        if (!request.contains("\r\n\r\n"))
            return;
        socket->readAll();
        ++_requests;
        static const QRegularExpression bearer(QStringLiteral("\r\nAuthorization: Bearer ([^\r\n]*)\r\n"),
                                               QRegularExpression::CaseInsensitiveOption);
        const auto match = bearer.match(QString::fromLatin1(request));
        const QString token = match.hasMatch() ? match.captured(1) : QString();
        nlohmann::ordered_json body = {{"active", false}};
        if (_tokens.contains(token))
            body = {{"active", true}, {"username", _tokens.value(token).toStdString()}};
        const QByteArray json = QByteArray::fromStdString(body.dump());
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: "
                      + QByteArray::number(json.size()) + "\r\n\r\n" + json);
        socket->disconnectFromHost();
    });
}

} // namespace veltrano::test
