#pragma once
// Turns what a QSslSocket reports into a NetError with its kind, its stage
// and a sentence a screen may show. Kept apart from the socket so the
// mapping reads as one table.

#include "core/net/net_error.h"

#include <QAbstractSocket>
#include <QList>
#include <QSslError>

namespace veltrano::net {

// A deadline passed during `stage`.
NetError timeoutFailure(NetStage stage);

// The connection went away under us (abort(), the owner destroyed it, or an
// earlier failure closed it).
NetError closedFailure(NetStage stage);

// A socket error during `stage`. `error` is QAbstractSocket::UnknownSocketError
// when the socket only reported that it disconnected. During Connect a
// refused or unreachable peer is Refused; during Tls anything that ends the
// handshake is Tls, with the certificate problem named when there is one.
NetError socketFailure(QAbstractSocket::SocketError error, const QList<QSslError> &handshakeErrors, NetStage stage);

} // namespace veltrano::net
