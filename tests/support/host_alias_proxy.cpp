/*
 * Tunnels connections made to a list of host names through an in-process SOCKS5 proxy on loopback.
 * HostAliasProxy listens on a loopback port the system picks, then installs AliasFactory so client
 * TCP sockets aimed at an aliased name are routed to that port. Each accepted connection becomes a
 * Tunnel, which is parented to the server. The Tunnel moves through greeting, request, connecting
 * and relaying, and then opens its own socket to loopback at the port the client asked for. From
 * that point bytes are copied both ways until either side closes.
 */
#include "support/host_alias_proxy.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <stdexcept>

namespace veltrano::test {

namespace {

// Sends connections to the aliased names through the proxy.
class AliasFactory : public QNetworkProxyFactory {
public:
    AliasFactory(QStringList names, quint16 port) : _names(std::move(names)), _port(port) {}

    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override
    {
        // Only TCP client sockets aimed at an aliased name, compared without regard to case, get
        // the SOCKS5 proxy. Listening servers and every other host get NoProxy.
        if (query.queryType() == QNetworkProxyQuery::TcpSocket
            && _names.contains(query.peerHostName(), Qt::CaseInsensitive))
            return {QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), _port)};
        return {QNetworkProxy(QNetworkProxy::NoProxy)};
    }

private:
    QStringList _names;
    quint16 _port;
};

// One client connection: the SOCKS5 greeting and request, then bytes
// relayed both ways until either side closes.
class Tunnel : public QObject {
public:
    // Lives at most as long as `parent` (the proxy's server).
    Tunnel(QTcpSocket *client, const QStringList &names, QObject *parent)
        : QObject(parent), _client(client), _names(names)
    {
        // Parenting the client socket to the tunnel means deleteLater in finish() deletes the
        // socket along with it.
        _client->setParent(this);
        connect(_client, &QIODevice::readyRead, this, &Tunnel::onClientBytes);
        connect(_client, &QAbstractSocket::disconnected, this, &Tunnel::finish);
    }

private:
    // Bytes pile up in _pending, and each stage removes only what it consumed. Because the three
    // checks run in sequence, one read that carries both the greeting and the request is handled
    // in a single call. Any payload left over waits until the upstream is connected.
    void onClientBytes()
    {
        _pending += _client->readAll();
        if (_state == State::Greeting)
            greet();
        if (_state == State::Request)
            request();
        if (_state == State::Relaying && _upstream && !_pending.isEmpty())
            _upstream->write(std::exchange(_pending, {}));
    }

    // VER NMETHODS METHODS: answer "no authentication".
    void greet()
    {
        // This waits until the whole method list has arrived. For example, 05 01 00 is 3 bytes,
        // and 2 plus the one method listed is also 3, so it is complete.
        if (_pending.size() < 2 || _pending.size() < 2 + quint8(_pending[1]))
            return;
        if (_pending[0] != 5)
            return finish();
        _pending.remove(0, 2 + quint8(_pending[1]));
        _client->write(QByteArray("\x05\x00", 2));
        _state = State::Request;
    }

    // VER CMD RSV ATYP DST.ADDR DST.PORT
    void request()
    {
        if (_pending.size() < 5)
            return;
        const quint8 type = quint8(_pending[3]);
        // Address type 3 carries its length in its first byte. For "imap.yahoo.test" (15 bytes)
        // that gives 16, so the request needs 4 + 16 + 2 = 22 bytes. Unknown types get -1 and are
        // refused.
        qsizetype addressLength = type == 1 ? 4 : type == 4 ? 16 : type == 3 ? 1 + quint8(_pending[4]) : -1;
        if (_pending[0] != 5 || _pending[1] != 1 || addressLength < 0)
            return refuse(7);
        if (_pending.size() < 4 + addressLength + 2)
            return;
        const QByteArray address = _pending.mid(4, addressLength);
        // The port is big-endian. For example, bytes 0x03 and 0xE1 give 3 × 256 + 225 = 993.
        const quint16 port = quint16(quint8(_pending[4 + addressLength]) << 8 | quint8(_pending[5 + addressLength]));
        _pending.remove(0, 4 + addressLength + 2);
        // Only aliased names are tunnelled; they all lead to loopback.
        if (type != 3 || !_names.contains(QString::fromLatin1(address.mid(1)), Qt::CaseInsensitive))
            return refuse(4);
        _state = State::Connecting;
        _upstream = new QTcpSocket(this);
        // An explicit NoProxy keeps the application factory from being consulted for the upstream
        // socket.
        _upstream->setProxy(QNetworkProxy::NoProxy);
        connect(_upstream, &QAbstractSocket::connected, this, [this] {
            _client->write(QByteArray("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x00", 10));
            _state = State::Relaying;
            if (!_pending.isEmpty())
                _upstream->write(std::exchange(_pending, {}));
        });
        connect(_upstream, &QIODevice::readyRead, this, [this] { _client->write(_upstream->readAll()); });
        connect(_upstream, &QAbstractSocket::disconnected, this, &Tunnel::finish);
        // A failure before the connection is made is reported to the client as a refusal. After
        // relaying has started, the tunnel just closes.
        connect(_upstream, &QAbstractSocket::errorOccurred, this, [this] {
            if (_state == State::Connecting)
                refuse(5);
            else
                finish();
        });
        _upstream->connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    }

    void refuse(char reply)
    {
        _client->write(QByteArray("\x05", 1) + reply + QByteArray("\x00\x01\x00\x00\x00\x00\x00\x00", 8));
        finish();
    }

    // Closes both sides once what was written has left.
    void finish()
    {
        // Both sockets' disconnected signals and the error handler can all reach finish(). The
        // Done check makes later calls do nothing.
        if (_state == State::Done)
            return;
        _state = State::Done;
        if (_upstream && _upstream->state() == QAbstractSocket::ConnectedState)
            _upstream->disconnectFromHost();
        if (_client->state() == QAbstractSocket::ConnectedState)
            _client->disconnectFromHost();
        deleteLater();
    }

    enum class State { Greeting, Request, Connecting, Relaying, Done };
    State _state = State::Greeting;
    QTcpSocket *_client;
    // This is null until request() creates the socket, which is why onClientBytes tests it before
    // writing.
    QPointer<QTcpSocket> _upstream;
    QStringList _names;
    QByteArray _pending;
};

} // namespace

class HostAliasProxy::Impl {
public:
    QTcpServer server;
    int connections = 0;
};

HostAliasProxy::HostAliasProxy(QStringList names) : _impl(std::make_unique<Impl>())
{
    // With NoProxy, listening never depends on whichever factory is installed.
    _impl->server.setProxy(QNetworkProxy::NoProxy);
    // Port 0 lets the system choose a free port. The factory below reads serverPort(), so it must
    // be created after listen succeeds.
    if (!_impl->server.listen(QHostAddress(QHostAddress::LocalHost), 0))
        throw std::runtime_error("the alias proxy cannot listen");
    // Connections are counted as they are accepted, before any SOCKS5 exchange, so refused clients
    // count too.
    QObject::connect(&_impl->server, &QTcpServer::newConnection, &_impl->server, [this, names] {
        while (QTcpSocket *client = _impl->server.nextPendingConnection()) {
            ++_impl->connections;
            new Tunnel(client, names, &_impl->server);
        }
    });
    // Takes ownership of the factory.
    QNetworkProxyFactory::setApplicationProxyFactory(new AliasFactory(names, _impl->server.serverPort()));
}

// Passing nullptr to Qt removes the installed factory and deletes the AliasFactory created by the
// constructor.
HostAliasProxy::~HostAliasProxy() { QNetworkProxyFactory::setApplicationProxyFactory(nullptr); }

int HostAliasProxy::connections() const { return _impl->connections; }

} // namespace veltrano::test
