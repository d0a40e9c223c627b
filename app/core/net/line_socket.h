#pragma once
// A TLS client socket for line-oriented protocols (IMAP, SMTP) whose every
// wait has a deadline. Closes QCoro 0.8's gaps: reads never spin or return
// half lines, a refused connection fails at once, and a STARTTLS upgrade
// drops every byte received before the handshake.
//
// States: Idle -> Connecting -> Plain | Encrypted -> Closed.
//   Plain -> Encrypted only through startTls().
// Any failure (deadline, socket error, TLS error) moves to Closed: the
// connection is aborted, so no later read sees a half-consumed stream.

#include "core/net/net_error.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>

#include <chrono>
#include <memory>

namespace veltrano::net {

class LineSocket : public QObject {
public:
    enum class State { Idle, Connecting, Plain, Encrypted, Closed };

    // `tls` carries the trusted CAs (tests add a test CA); certificates are
    // always verified against `peerName` (the host given to connect()).
    explicit LineSocket(QSslConfiguration tls = QSslConfiguration::defaultConfiguration(), QObject *parent = nullptr);
    ~LineSocket() override;

    State state() const noexcept { return _state; }
    bool isEncrypted() const noexcept { return _state == State::Encrypted; }

    // Connects; with `implicitTls` the TLS handshake is part of the connect
    // and the deadline covers both.
    QCoro::Task<void> connect(QString host, quint16 port, bool implicitTls, std::chrono::milliseconds timeout);
    // Upgrades a plain connection (STARTTLS). Bytes already buffered, and any
    // that arrive before the handshake completes, are discarded.
    QCoro::Task<void> startTls(std::chrono::milliseconds timeout);

    // One line including its terminating LF (CRLF stays as sent). A line
    // longer than `maxLength` bytes fails with NetErrorKind::Limit.
    QCoro::Task<QByteArray> readLine(std::chrono::milliseconds timeout, qsizetype maxLength);
    // Exactly `count` bytes.
    QCoro::Task<QByteArray> readBytes(qsizetype count, std::chrono::milliseconds timeout);
    // Whatever is available (at least one byte, at most `maxBytes`), for
    // resumable parsers that frame data themselves.
    QCoro::Task<QByteArray> readSome(qsizetype maxBytes, std::chrono::milliseconds timeout);
    // Writes and waits until the bytes have left our buffer.
    QCoro::Task<void> write(QByteArray bytes, std::chrono::milliseconds timeout);

    // Drops the connection at once (no protocol goodbye).
    void abort();
    // Bytes received and not yet consumed.
    qsizetype bufferedBytes() const;

private:
    class Impl;
    std::unique_ptr<Impl> _impl;
    State _state = State::Idle;
};

} // namespace veltrano::net
