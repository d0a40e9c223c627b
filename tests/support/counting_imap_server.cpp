/*
 * Runs a local IMAP server over TLS that counts what clients ask of it. The Listener hands each
 * accepted descriptor to Impl::accept, which wraps it in a QSslSocket, greets the client once
 * encryption completes and passes every complete line to answer. answer writes canned replies and
 * bumps the counters that the public getters read back. Sockets stay in Impl::sockets for the
 * server's whole lifetime, so openConnections and dropConnections see every connection ever
 * accepted.
 */
#include "support/counting_imap_server.h"

#include "support/test_certificates.h"

#include <QSslSocket>
#include <QTcpServer>

#include <functional>
#include <vector>

namespace veltrano::test {

namespace {

// Forwards each pending connection's raw descriptor to onIncoming instead of queueing a
// QTcpSocket, so the descriptor can be handed to a server-side QSslSocket.
class Listener : public QTcpServer {
public:
    std::function<void(qintptr)> onIncoming;

protected:
    void incomingConnection(qintptr descriptor) override { onIncoming(descriptor); }
};

// The first argument of a LOGIN line: a quoted string or an atom.
QString firstArgument(const QByteArray &arguments)
{
    if (arguments.startsWith('"')) {
        QByteArray value;
        // Quoted form: a backslash takes the next byte literally and the first unescaped quote
        // ends the value, so "al\"ice" pass gives al"ice.
        for (qsizetype i = 1; i < arguments.size(); ++i) {
            if (arguments[i] == '\\' && i + 1 < arguments.size())
                value += arguments[++i];
            else if (arguments[i] == '"')
                break;
            else
                value += arguments[i];
        }
        return QString::fromUtf8(value);
    }
    // Atom form: everything up to the first space; with no space indexOf gives -1, and left(-1)
    // returns the whole argument.
    return QString::fromUtf8(arguments.left(arguments.indexOf(' ')));
}

} // namespace

class CountingImapServer::Impl {
public:
    Listener listener;
    std::vector<std::unique_ptr<QSslSocket>> sockets;
    int connections = 0;
    int noops = 0;
    int selects = 0;
    QStringList users;

    void accept(qintptr descriptor)
    {
        auto owned = std::make_unique<QSslSocket>();
        QSslSocket *socket = owned.get();
        // The socket is stored before setSocketDescriptor, so one that fails to take the
        // descriptor is still owned, but it is not counted in connections.
        sockets.push_back(std::move(owned));
        if (!socket->setSocketDescriptor(descriptor))
            return;
        ++connections;
        socket->setSslConfiguration(TestCertificates::instance().serverConfiguration());
        QObject::connect(socket, &QSslSocket::encrypted, socket,
                         [socket] { socket->write("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready\r\n"); });
        QObject::connect(socket, &QIODevice::readyRead, socket, [this, socket] {
            // Only whole lines are answered; a partial line stays buffered until a later readyRead
            // completes it.
            while (socket->canReadLine())
                answer(*socket, socket->readLine().trimmed());
        });
        socket->startServerEncryption();
    }

    void answer(QSslSocket &socket, const QByteArray &line)
    {
        const QList<QByteArray> words = line.split(' ');
        const QByteArray tag = words.value(0);
        const QByteArray command = words.value(1).toUpper();
        // Skips the tag, the command and the two spaces after them: for "a1 LOGIN alice secret"
        // that is 2+5+2, so arguments is "alice secret".
        const QByteArray arguments = line.mid(tag.size() + command.size() + 2);
        if (command == "LOGIN") {
            users << firstArgument(arguments);
            socket.write(tag + " OK [CAPABILITY IMAP4rev1 UIDPLUS MOVE IDLE] signed in\r\n");
        } else if (command == "NOOP") {
            ++noops;
            socket.write(tag + " OK NOOP done\r\n");
        } else if (command == "CAPABILITY") {
            socket.write("* CAPABILITY IMAP4rev1 UIDPLUS MOVE IDLE\r\n" + tag + " OK done\r\n");
        } else if (command == "SELECT") {
            ++selects;
            socket.write("* 0 EXISTS\r\n* OK [UIDVALIDITY 7] valid\r\n" + tag + " OK [READ-WRITE] selected\r\n");
        } else if (command == "LOGOUT") {
            socket.write("* BYE bye\r\n" + tag + " OK done\r\n");
            socket.disconnectFromHost();
        } else {
            // Also reached for a line with no command word, because words.value(1) is then empty.
            socket.write(tag + " BAD unknown command\r\n");
        }
    }
};

CountingImapServer::CountingImapServer() : _impl(std::make_unique<Impl>())
{
    // Set before listen so that no connection can arrive before the handler exists.
    _impl->listener.onIncoming = [this](qintptr descriptor) { _impl->accept(descriptor); };
    // Port 0 lets the system choose a free port, which port() reads back from the listener.
    _impl->listener.listen(QHostAddress::LocalHost, 0);
}

CountingImapServer::~CountingImapServer() = default;

QString CountingImapServer::host() const { return QStringLiteral("127.0.0.1"); }
quint16 CountingImapServer::port() const { return _impl->listener.serverPort(); }
int CountingImapServer::connections() const { return _impl->connections; }
int CountingImapServer::logins() const { return int(_impl->users.size()); }
int CountingImapServer::noops() const { return _impl->noops; }
int CountingImapServer::selects() const { return _impl->selects; }
QStringList CountingImapServer::loginUsers() const { return _impl->users; }

int CountingImapServer::openConnections() const
{
    // Counts only sockets still connected, which leaves out any that failed setup, were logged out
    // or were dropped.
    return int(std::count_if(_impl->sockets.begin(), _impl->sockets.end(), [](const auto &socket) {
        return socket->state() == QAbstractSocket::ConnectedState;
    }));
}

void CountingImapServer::dropConnections()
{
    // abort closes at once and discards unsent data; the sockets stay in the list, so
    // openConnections then counts them as unconnected.
    for (const auto &socket : _impl->sockets)
        socket->abort();
}

} // namespace veltrano::test
