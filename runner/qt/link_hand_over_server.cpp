#include "link_hand_over_server.h"

#include <QLocalSocket>
#include <QTimer>

#include <memory>

namespace veltrano::runner {

LinkHandOverServer::LinkHandOverServer(Taken taken, std::chrono::milliseconds timeout, QObject *parent)
    : QObject(parent), _taken(std::move(taken)), _timeout(timeout)
{
    _server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&_server, &QLocalServer::newConnection, this, &LinkHandOverServer::acceptPending);
}

bool LinkHandOverServer::listen(const QString &socket)
{
    QLocalServer::removeServer(socket);
    return _server.listen(socket);
}

void LinkHandOverServer::acceptPending()
{
    while (QLocalSocket *connection = _server.nextPendingConnection()) {
        if (_open >= kMaxConnections) {
            connection->abort();
            connection->deleteLater();
            continue;
        }
        ++_open;
        connect(connection, &QObject::destroyed, this, [this] { --_open; });
        serve(connection);
    }
}

void LinkHandOverServer::serve(QLocalSocket *connection)
{
    // The reader answers once; later bytes of the same connection are not
    // read.
    auto reader = std::make_shared<LinkHandOverReader>();
    auto answered = std::make_shared<bool>(false);
    connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
    // A sender that does not finish its frame in time is cut off.
    QTimer::singleShot(_timeout, connection, [connection] {
        connection->abort();
        connection->deleteLater();
    });
    const auto read = [this, connection, reader, answered] {
        if (*answered)
            return;
        while (reader->wanted() > 0 && connection->bytesAvailable() > 0) {
            const QByteArray bytes = connection->read(qint64(reader->wanted()));
            reader->take(std::string_view(bytes.constData(), std::size_t(bytes.size())));
        }
        if (reader->status() == LinkHandOverReader::Status::NeedMore)
            return;
        *answered = true;
        const bool taken = reader->status() == LinkHandOverReader::Status::Complete;
        connection->write(taken ? &kHandOverTaken : &kHandOverRefused, 1);
        connection->disconnectFromServer();
        if (taken && _taken)
            _taken(reader->link());
    };
    connect(connection, &QLocalSocket::readyRead, this, read);
    read();
}

} // namespace veltrano::runner
