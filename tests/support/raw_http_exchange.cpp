/*
 * Drives one raw TCP exchange. start wires the socket's signals to the object, connects to the
 * loopback port and returns the shared owner. The request goes out once connected, replies
 * accumulate on readyRead, and a disconnection or any socket error ends it through finish.
 */
#include "support/raw_http_exchange.h"

#include <QHostAddress>

namespace veltrano::test {

std::shared_ptr<RawHttpExchange> RawHttpExchange::start(quint16 port, QByteArray request, std::function<void()> then)
{
    std::shared_ptr<RawHttpExchange> exchange(new RawHttpExchange);
    exchange->_then = std::move(then);
    RawHttpExchange *self = exchange.get();
    QTcpSocket &socket = exchange->_socket;
    // The lambdas hold a raw pointer, but they are connected with the socket, a member, as
    // context, so they go away with the object.
    QObject::connect(&socket, &QTcpSocket::connected, &socket, [self, request] {
        self->_connected = true;
        self->_socket.write(request);
    });
    QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [self] { self->_response += self->_socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, &socket, [self] { self->finish(); });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &socket, [self] { self->finish(); });
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    return exchange;
}

void RawHttpExchange::finish()
{
    // Disconnect and error can both arrive for one exchange; the flag keeps `then` to a single
    // run.
    if (_finished)
        return;
    _response += _socket.readAll();
    _finished = true;
    if (_then)
        _then();
}

int RawHttpExchange::status() const
{
    if (!_response.startsWith("HTTP/1.1 "))
        return 0;
    // The three status digits follow the nine bytes of "HTTP/1.1 ", so "HTTP/1.1 404 Not Found"
    // gives 404.
    return _response.mid(9, 3).toInt();
}

QByteArray RawHttpExchange::body() const
{
    const qsizetype end = _response.indexOf("\r\n\r\n");
    return end < 0 ? QByteArray() : _response.mid(end + 4);
}

QByteArray RawHttpExchange::header(const QByteArray &name) const
{
    const qsizetype end = _response.indexOf("\r\n\r\n");
    // Element 0 is the status line, so fields start at index 1; splitting on LF and trimming drops
    // each CR.
    const QList<QByteArray> lines = _response.left(end < 0 ? 0 : end).split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

} // namespace veltrano::test
