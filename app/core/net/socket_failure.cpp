/*
 * Turns a QSslSocket error or a passed deadline into a NetError with its kind, its stage and a
 * sentence for the user. socketFailure tries the error in a fixed order: TLS errors and socket
 * time-outs at any stage, then anything during Tls, then the refused or unreachable cases during
 * Connect, then the errors of a closed connection, with Socket for the rest.
 */
#include "core/net/socket_failure.h"

#include <algorithm>
#include <iterator>

namespace veltrano::net {

namespace {

// Returns the sentence of the first group with a match in `errors`, in this order: untrusted
// chain, host name, validity period, revocation; an empty list, or one with none of these, gives
// the generic sentence. A self-signed certificate that is also expired is therefore reported as
// not trusted.
QString certificateProblem(const QList<QSslError> &errors)
{
    // The most fundamental problem first: an untrusted chain makes every
    // other finding meaningless.
    static constexpr QSslError::SslError untrusted[] = {
        QSslError::SelfSignedCertificate,         QSslError::SelfSignedCertificateInChain,
        QSslError::UnableToGetLocalIssuerCertificate, QSslError::UnableToGetIssuerCertificate,
        QSslError::UnableToVerifyFirstCertificate, QSslError::CertificateUntrusted,
        QSslError::CertificateRejected,           QSslError::InvalidCaCertificate,
        QSslError::CertificateSignatureFailed,
    };
    const auto has = [&errors](QSslError::SslError kind) {
        return std::any_of(errors.begin(), errors.end(), [kind](const QSslError &e) { return e.error() == kind; });
    };
    if (std::any_of(std::begin(untrusted), std::end(untrusted), has))
        return QStringLiteral("The server's certificate is not trusted.");
    if (has(QSslError::HostNameMismatch))
        return QStringLiteral("The server's certificate was issued for another name.");
    if (has(QSslError::CertificateExpired) || has(QSslError::CertificateNotYetValid))
        return QStringLiteral("The server's certificate is expired or not yet valid.");
    if (has(QSslError::CertificateRevoked))
        return QStringLiteral("The server's certificate has been revoked.");
    return QStringLiteral("A secure connection to the server could not be established.");
}

} // namespace

NetError timeoutFailure(NetStage stage)
{
    switch (stage) {
    case NetStage::Connect:
        return NetError(NetErrorKind::Timeout, stage, QStringLiteral("The server did not answer in time."));
    case NetStage::Tls:
        return NetError(NetErrorKind::Timeout, stage,
                        QStringLiteral("The secure connection to the server was not set up in time."));
    case NetStage::Write:
        return NetError(NetErrorKind::Timeout, stage, QStringLiteral("The server did not accept data in time."));
    default:
        return NetError(NetErrorKind::Timeout, stage, QStringLiteral("The server did not respond in time."));
    }
}

NetError closedFailure(NetStage stage)
{
    return NetError(NetErrorKind::Closed, stage, QStringLiteral("The connection to the server was closed."));
}

NetError socketFailure(QAbstractSocket::SocketError error, const QList<QSslError> &handshakeErrors, NetStage stage)
{
    using E = QAbstractSocket::SocketError;
    switch (error) {
    // These three are Tls at any stage, so a TLS failure during an encrypted read is reported as
    // Tls rather than Closed.
    case E::SslHandshakeFailedError:
    case E::SslInternalError:
    case E::SslInvalidUserDataError:
        return NetError(NetErrorKind::Tls, stage, certificateProblem(handshakeErrors));
    case E::SocketTimeoutError:
        return timeoutFailure(stage);
    default:
        break;
    }
    // During the Tls stage any other error, a disconnect included, also counts as a TLS failure
    // named from the handshake's certificate errors.
    if (stage == NetStage::Tls)
        return NetError(NetErrorKind::Tls, stage, certificateProblem(handshakeErrors));
    if (stage == NetStage::Connect) {
        switch (error) {
        case E::HostNotFoundError:
            return NetError(NetErrorKind::Refused, stage, QStringLiteral("The server name could not be found."));
        case E::ConnectionRefusedError:
        case E::ProxyConnectionRefusedError:
            return NetError(NetErrorKind::Refused, stage, QStringLiteral("The server refused the connection."));
        case E::NetworkError:
        // Before the connection is up, a disconnect or unknown error means the peer could not be
        // reached, not that an established connection closed.
        case E::RemoteHostClosedError:
        case E::UnknownSocketError:
        case E::ProxyNotFoundError:
        case E::ProxyConnectionClosedError:
            return NetError(NetErrorKind::Refused, stage, QStringLiteral("The server could not be reached."));
        default:
            break;
        }
    }
    // Outside Connect these three mean an established connection went away (UnknownSocketError is
    // what a plain disconnect reports); every other error is a generic Socket failure.
    switch (error) {
    case E::RemoteHostClosedError:
    case E::NetworkError:
    case E::UnknownSocketError:
        return NetError(NetErrorKind::Closed, stage, QStringLiteral("The server closed the connection."));
    default:
        return NetError(NetErrorKind::Socket, stage, QStringLiteral("The connection to the server failed."));
    }
}

} // namespace veltrano::net
