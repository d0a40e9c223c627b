#pragma once
// A TLS client socket for line-oriented protocols (IMAP, SMTP) whose every
// wait has a deadline. Closes QCoro 0.8's gaps: reads never spin or return
// half lines, a refused connection fails at once, and a STARTTLS upgrade
// drops every byte received before the handshake.
//
// States: Idle -> Connecting -> Plain | Encrypted -> Closed.
//   Plain -> Encrypted only through startTls().
// Any failure (deadline, socket error, TLS error, a bound exceeded) moves to
// Closed (waitForInput() ending at its time-out is no failure): the connection is aborted, so no later read sees a half-consumed
// stream. Operations on a Closed socket fail with NetErrorKind::Closed.
//
// Concurrency: at most one read (readLine, readBytes, readSome) and one
// write may be pending at a time (a reader may wait while a writer sends,
// as IMAP IDLE needs); connect() and startTls() need the socket otherwise
// idle. Breaking this is a programming error (StateError).
//
// Lifetime: pending operations keep the connection's state alive, not the
// LineSocket. Destroying the LineSocket (or abort()) closes the connection
// and every pending operation then fails with NetErrorKind::Closed, resumed
// from the event loop; the operations never touch the LineSocket object.
//
// Errors are NetError with the kind and the stage (Connect, Tls, Read,
// Write); the protocol layer maps Read/Write failures to its own stage.

#include "core/net/net_error.h"
#include "core/net/transfer_pace.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QSslConfiguration>

#include <chrono>
#include <functional>
#include <memory>

namespace veltrano::async {
class SignalRace;
}

namespace veltrano::net {

class LineSocket : public QObject {
    Q_OBJECT

public:
    enum class State { Idle, Connecting, Plain, Encrypted, Closed };

    // `tls` carries the trusted CAs (tests add a test CA); certificates are
    // always verified against `peerName` (the host given to connect()),
    // whatever verify mode `tls` asks for.
    explicit LineSocket(QSslConfiguration tls = QSslConfiguration::defaultConfiguration(), QObject *parent = nullptr);
    ~LineSocket() override;

    State state() const noexcept;
    bool isEncrypted() const noexcept { return state() == State::Encrypted; }

    // Connects; with `implicitTls` the TLS handshake is part of the connect
    // and the deadline covers DNS, TCP and TLS. A refused or unreachable
    // peer fails at once (NetErrorKind::Refused), not at the deadline.
    QCoro::Task<void> connect(QString host, quint16 port, bool implicitTls, std::chrono::milliseconds timeout);
    // Upgrades a plain connection (STARTTLS). Bytes already buffered, and any
    // that arrive before the handshake completes, are discarded.
    QCoro::Task<void> startTls(std::chrono::milliseconds timeout);

    // One line including its terminating LF (CRLF stays as sent). A line
    // longer than `maxLength` bytes (LF included) fails with
    // NetErrorKind::Limit.
    QCoro::Task<QByteArray> readLine(std::chrono::milliseconds timeout, qsizetype maxLength);
    // Exactly `count` bytes.
    QCoro::Task<QByteArray> readBytes(qsizetype count, std::chrono::milliseconds timeout);
    // Whatever is available (at least one byte, at most `maxBytes`), for
    // resumable parsers that frame data themselves.
    QCoro::Task<QByteArray> readSome(qsizetype maxBytes, std::chrono::milliseconds timeout);
    // Waits until input is available without taking any (true), or until
    // `timeout` passes or a contender that `also` adds to the wait wins
    // (false). Nothing is consumed, so those two leave the connection open;
    // a socket failure closes it as a read's would. Counts as a read.
    QCoro::Task<bool> waitForInput(std::chrono::milliseconds timeout,
                                   std::function<void(async::SignalRace &)> also = {});
    // Writes and waits until the bytes have left our buffers, failing with
    // NetErrorKind::Timeout by the pace (see TransferPace): when `pace.idle`
    // passes without a byte leaving, or when the whole write takes longer
    // than the pace allows for its size.
    QCoro::Task<void> write(QByteArray bytes, TransferPace pace);
    // The same with `timeout` as the idle limit and the default rate.
    QCoro::Task<void> write(QByteArray bytes, std::chrono::milliseconds timeout);

    // Drops the connection at once (no protocol goodbye).
    void abort();
    // Bytes received and not yet consumed.
    qsizetype bufferedBytes() const;

private:
    class Impl;
    // Shared with the frames of pending operations (see Lifetime above).
    std::shared_ptr<Impl> _impl;
};

} // namespace veltrano::net
