#include "core/net/line_socket.h"

#include "core/async/signal_race.h"
#include "core/errors.h"
#include "core/net/socket_failure.h"

#include <QByteArrayView>
#include <QSslSocket>

#include <algorithm>
#include <functional>

namespace veltrano::net {

using async::RaceResult;
using async::SignalRace;
using std::chrono::milliseconds;

namespace {

// Socket deadlines are measured on the monotonic clock and waited for with
// real timers (SignalRace): they bound real kernel I/O, which an injected
// manual clock could not advance.
using Steady = std::chrono::steady_clock;

// The most the socket itself buffers ahead of our reads. Past it Qt stops
// reading from the kernel and TCP flow control holds the peer back, so a
// flooding peer cannot make us hold more than this plus what a read asked for.
constexpr qint64 kSocketBufferLimit = 1024 * 1024;

// The kernel's send buffer, asked for once TCP is up (Linux doubles it).
// A write completes when its bytes have left our buffers; what the kernel
// still holds then has to cross the link while the protocol waits for its
// answer. Left to grow by itself the buffer reaches megabytes, which on a
// slow link take longer than any answer deadline to drain; this much drains
// within an answer deadline even at the slowest pace a transfer may keep.
constexpr int kKernelSendBuffer = 128 * 1024;

milliseconds remaining(Steady::time_point deadline)
{
    const auto left = std::chrono::ceil<milliseconds>(deadline - Steady::now());
    return std::max(left, milliseconds(0));
}

std::int64_t steadyMs()
{
    return std::chrono::duration_cast<milliseconds>(Steady::now().time_since_epoch()).count();
}

// The signals that end any wait on the socket with a failure.
void raceFailures(SignalRace &race, QSslSocket *socket)
{
    race.on(socket, &QAbstractSocket::errorOccurred);
    race.on(socket, &QAbstractSocket::disconnected);
}

} // namespace

class LineSocket::Impl {
public:
    explicit Impl(QSslConfiguration tls) : _tls(std::move(tls)) {}
    ~Impl() { close(); }
    Impl(const Impl &) = delete;
    Impl &operator=(const Impl &) = delete;

    State state = State::Idle;

    static QCoro::Task<void> connect(std::shared_ptr<Impl> self, QString host, quint16 port, bool implicitTls,
                                     milliseconds timeout);
    static QCoro::Task<void> startTls(std::shared_ptr<Impl> self, milliseconds timeout);
    static QCoro::Task<QByteArray> readLine(std::shared_ptr<Impl> self, milliseconds timeout, qsizetype maxLength);
    static QCoro::Task<QByteArray> readBytes(std::shared_ptr<Impl> self, qsizetype count, milliseconds timeout);
    static QCoro::Task<QByteArray> readSome(std::shared_ptr<Impl> self, qsizetype maxBytes, milliseconds timeout);
    static QCoro::Task<bool> waitForInput(std::shared_ptr<Impl> self, milliseconds timeout,
                                          std::function<void(SignalRace &)> also);
    static QCoro::Task<void> write(std::shared_ptr<Impl> self, QByteArray bytes, TransferPace pace);

    // Aborts the connection and deletes the socket: every pending race on it
    // ends (its sender is destroyed) and its coroutine then finds Closed.
    // Never called from inside a socket signal: only coroutines (resumed
    // from the event loop) and the owner call it.
    void close()
    {
        state = State::Closed;
        if (_socket) {
            _socket->abort();
            _socket.reset();
        }
        _buffer.clear();
        _head = 0;
    }

    qsizetype bufferedBytes() const { return available() + (_socket ? _socket->bytesAvailable() : 0); }

private:
    // Marks one pending read or write (or a TLS upgrade) for the life of a
    // coroutine frame. Construction throws when the operation may not start.
    class Operation {
    public:
        Operation(Impl &impl, bool Impl::*flag, NetStage stage) : _impl(impl), _flag(flag)
        {
            if (impl.state == State::Closed)
                throw closedFailure(stage);
            if (impl.state == State::Idle || impl.state == State::Connecting)
                throw StateError(QStringLiteral("The connection is not open."));
            if (impl._upgrading || impl.*flag)
                throw StateError(QStringLiteral("Another operation is already waiting on this connection."));
            impl.*flag = true;
        }
        ~Operation() { _impl.*_flag = false; }
        Operation(const Operation &) = delete;
        Operation &operator=(const Operation &) = delete;

    private:
        Impl &_impl;
        bool Impl::*_flag;
    };

    qsizetype available() const { return _buffer.size() - _head; }

    // Moves whatever the socket holds into our buffer. Draining it fully
    // matters: Qt emits readyRead again only for new bytes.
    void pull()
    {
        if (_socket && _socket->bytesAvailable() > 0)
            _buffer.append(_socket->readAll());
    }

    QByteArray take(qsizetype count)
    {
        QByteArray out = _buffer.mid(_head, count);
        _head += count;
        // Compact only when the consumed part dominates, so reading many
        // short lines from a large buffer stays linear.
        if (_head == _buffer.size()) {
            _buffer.clear();
            _head = 0;
        } else if (_head > _buffer.size() / 2) {
            _buffer.remove(0, _head);
            _head = 0;
        }
        return out;
    }

    void discardInput()
    {
        _buffer.clear();
        _head = 0;
        if (_socket)
            _socket->skip(_socket->bytesAvailable());
    }

    bool flushed() const { return _socket->bytesToWrite() == 0 && _socket->encryptedBytesToWrite() == 0; }

    // Closes the connection and returns the failure to throw.
    NetError fail(NetError error)
    {
        close();
        return error;
    }

    // A peer that closed is noticed here, before a wait that no signal
    // would end.
    void ensureConnected(NetStage stage)
    {
        if (!_socket)
            throw closedFailure(stage);
        if (_socket->state() != QAbstractSocket::ConnectedState)
            throw fail(socketFailure(QAbstractSocket::RemoteHostClosedError, {}, stage));
    }

    NetError failFrom(const RaceResult &result, NetStage stage)
    {
        if (result.timedOut())
            return fail(timeoutFailure(stage));
        const auto error = _socket ? _socket->error() : QAbstractSocket::UnknownSocketError;
        const QList<QSslError> handshakeErrors = _socket ? _socket->sslHandshakeErrors() : QList<QSslError>();
        return fail(socketFailure(error, handshakeErrors, stage));
    }

    // Cuts the next piece off the buffer: returns how many bytes to take, or
    // -1 when more must arrive first; may throw (and close) on a bound.
    using Framer = std::function<qsizetype(Impl &)>;
    static QCoro::Task<QByteArray> read(std::shared_ptr<Impl> self, milliseconds timeout, Framer frame);
    static QCoro::Task<void> waitForInput(std::shared_ptr<Impl> self, Steady::time_point deadline);

    QSslConfiguration _tls;
    std::unique_ptr<QSslSocket> _socket;
    QByteArray _buffer;
    qsizetype _head = 0; // bytes of _buffer already consumed
    bool _reading = false;
    bool _writing = false;
    bool _upgrading = false;
    bool _tcpUp = false;
};

QCoro::Task<void> LineSocket::Impl::connect(std::shared_ptr<Impl> self, QString host, quint16 port,
                                            bool implicitTls, milliseconds timeout)
{
    if (self->state != State::Idle)
        throw StateError(QStringLiteral("A connection can be opened only once."));
    self->state = State::Connecting;
    self->_socket = std::make_unique<QSslSocket>();
    QSslSocket *socket = self->_socket.get();
    QSslConfiguration configuration = self->_tls;
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    socket->setSslConfiguration(configuration);
    socket->setPeerVerifyName(host);
    socket->setReadBufferSize(kSocketBufferLimit);
    // The socket is unconnected again by the time a failed handshake is
    // seen, so note when TCP was up to name the stage that failed.
    bool *tcpUp = &self->_tcpUp;
    QObject::connect(socket, &QAbstractSocket::connected, socket, [tcpUp, socket] {
        *tcpUp = true;
        socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, kKernelSendBuffer);
    });

    SignalRace race(timeout);
    const int established =
        implicitTls ? race.on(socket, &QSslSocket::encrypted) : race.on(socket, &QAbstractSocket::connected);
    raceFailures(race, socket);
    if (implicitTls)
        socket->connectToHostEncrypted(host, port);
    else
        socket->connectToHost(host, port);
    const RaceResult result = co_await race;

    if (self->state == State::Closed)
        throw closedFailure(NetStage::Connect);
    if (result.is(established)) {
        self->state = implicitTls ? State::Encrypted : State::Plain;
        co_return;
    }
    // Once TCP is up, what remains of an implicit-TLS connect is the handshake.
    throw self->failFrom(result, self->_tcpUp && implicitTls ? NetStage::Tls : NetStage::Connect);
}

QCoro::Task<void> LineSocket::Impl::startTls(std::shared_ptr<Impl> self, milliseconds timeout)
{
    if (self->state != State::Plain && self->state != State::Closed)
        throw StateError(QStringLiteral("Only a plain connection can be upgraded."));
    if (self->_reading || self->_writing)
        throw StateError(QStringLiteral("Another operation is already waiting on this connection."));
    Operation upgrade(*self, &Impl::_upgrading, NetStage::Tls);
    self->ensureConnected(NetStage::Tls);
    QSslSocket *socket = self->_socket.get();

    // STARTTLS injection (RFC 3207 section 6, RFC 8314 section 4): bytes that
    // came before the handshake were not protected by it, so none of them
    // may be read as if they had been. Drop what is buffered now, and at the
    // moment the handshake completes drop whatever the socket holds by then.
    self->discardInput();
    const auto dropEarlyBytes = QObject::connect(
        socket, &QSslSocket::encrypted, socket, [socket] { socket->skip(socket->bytesAvailable()); },
        Qt::DirectConnection);

    SignalRace race(timeout);
    const int encrypted = race.on(socket, &QSslSocket::encrypted);
    raceFailures(race, socket);
    socket->startClientEncryption();
    const RaceResult result = co_await race;
    QObject::disconnect(dropEarlyBytes);

    if (self->state == State::Closed)
        throw closedFailure(NetStage::Tls);
    if (result.is(encrypted)) {
        self->state = State::Encrypted;
        co_return;
    }
    throw self->failFrom(result, NetStage::Tls);
}

QCoro::Task<void> LineSocket::Impl::waitForInput(std::shared_ptr<Impl> self, Steady::time_point deadline)
{
    self->ensureConnected(NetStage::Read);
    QSslSocket *socket = self->_socket.get();
    SignalRace race(remaining(deadline));
    const int readyRead = race.on(socket, &QIODevice::readyRead);
    raceFailures(race, socket);
    const RaceResult result = co_await race;

    if (self->state == State::Closed)
        throw closedFailure(NetStage::Read);
    // Bytes that came with the close are still delivered; the next wait then
    // finds the socket unconnected.
    if (result.is(readyRead) || self->_socket->bytesAvailable() > 0)
        co_return;
    throw self->failFrom(result, NetStage::Read);
}

QCoro::Task<QByteArray> LineSocket::Impl::read(std::shared_ptr<Impl> self, milliseconds timeout, Framer frame)
{
    Operation reading(*self, &Impl::_reading, NetStage::Read);
    const auto deadline = Steady::now() + timeout;
    for (;;) {
        self->pull();
        const qsizetype count = frame(*self);
        if (count >= 0)
            co_return self->take(count);
        co_await waitForInput(self, deadline);
    }
}

QCoro::Task<QByteArray> LineSocket::Impl::readLine(std::shared_ptr<Impl> self, milliseconds timeout,
                                                   qsizetype maxLength)
{
    if (maxLength <= 0)
        throw ArgumentError(QStringLiteral("A line bound must be positive."));
    co_return co_await read(std::move(self), timeout, [maxLength](Impl &impl) -> qsizetype {
        const qsizetype window = std::min(impl.available(), maxLength);
        const qsizetype end = QByteArrayView(impl._buffer).sliced(impl._head, window).indexOf('\n');
        if (end >= 0)
            return end + 1;
        if (impl.available() >= maxLength)
            throw impl.fail(NetError(NetErrorKind::Limit, NetStage::Read,
                                     QStringLiteral("The server sent a line that is too long.")));
        return -1;
    });
}

QCoro::Task<QByteArray> LineSocket::Impl::readBytes(std::shared_ptr<Impl> self, qsizetype count,
                                                    milliseconds timeout)
{
    if (count < 0)
        throw ArgumentError(QStringLiteral("A byte count cannot be negative."));
    co_return co_await read(std::move(self), timeout,
                            [count](Impl &impl) -> qsizetype { return impl.available() >= count ? count : -1; });
}

QCoro::Task<QByteArray> LineSocket::Impl::readSome(std::shared_ptr<Impl> self, qsizetype maxBytes,
                                                   milliseconds timeout)
{
    if (maxBytes <= 0)
        throw ArgumentError(QStringLiteral("A read size must be positive."));
    co_return co_await read(std::move(self), timeout, [maxBytes](Impl &impl) -> qsizetype {
        return impl.available() > 0 ? std::min(impl.available(), maxBytes) : -1;
    });
}

QCoro::Task<bool> LineSocket::Impl::waitForInput(std::shared_ptr<Impl> self, milliseconds timeout,
                                                std::function<void(SignalRace &)> also)
{
    Operation reading(*self, &Impl::_reading, NetStage::Read);
    self->pull();
    if (self->available() > 0)
        co_return true;
    self->ensureConnected(NetStage::Read);
    QSslSocket *socket = self->_socket.get();
    SignalRace race(timeout);
    const int readyRead = race.on(socket, &QIODevice::readyRead);
    const int errored = race.on(socket, &QAbstractSocket::errorOccurred);
    const int disconnected = race.on(socket, &QAbstractSocket::disconnected);
    if (also)
        also(race);
    const RaceResult result = co_await race;

    if (self->state == State::Closed)
        throw closedFailure(NetStage::Read);
    if (result.is(readyRead) || self->_socket->bytesAvailable() > 0)
        co_return true;
    if (result.is(errored) || result.is(disconnected) || result.senderDestroyed())
        throw self->failFrom(result, NetStage::Read);
    co_return false; // the time-out or another contender: nothing was taken
}

QCoro::Task<void> LineSocket::Impl::write(std::shared_ptr<Impl> self, QByteArray bytes, TransferPace pace)
{
    Operation writing(*self, &Impl::_writing, NetStage::Write);
    // Each report of bytes leaving restarts the idle limit; the payload's
    // size sets the cap on the whole write.
    TransferDeadline deadline(pace, steadyMs(), bytes.size());
    if (self->_socket->write(bytes) != bytes.size())
        throw self->fail(socketFailure(self->_socket->error(), {}, NetStage::Write));
    for (;;) {
        if (self->flushed())
            co_return;
        self->ensureConnected(NetStage::Write);
        QSslSocket *socket = self->_socket.get();
        SignalRace race(deadline.left(steadyMs()));
        const int wrote = race.on(socket, &QIODevice::bytesWritten);
        const int wroteEncrypted = race.on(socket, &QSslSocket::encryptedBytesWritten);
        raceFailures(race, socket);
        const RaceResult result = co_await race;

        if (self->state == State::Closed)
            throw closedFailure(NetStage::Write);
        if (!result.is(wrote) && !result.is(wroteEncrypted))
            throw self->failFrom(result, NetStage::Write);
        deadline.progressed(steadyMs());
    }
}

LineSocket::LineSocket(QSslConfiguration tls, QObject *parent)
    : QObject(parent), _impl(std::make_shared<Impl>(std::move(tls)))
{
}

LineSocket::~LineSocket()
{
    _impl->close();
}

LineSocket::State LineSocket::state() const noexcept
{
    return _impl->state;
}

QCoro::Task<void> LineSocket::connect(QString host, quint16 port, bool implicitTls, std::chrono::milliseconds timeout)
{
    return Impl::connect(_impl, std::move(host), port, implicitTls, timeout);
}

QCoro::Task<void> LineSocket::startTls(std::chrono::milliseconds timeout)
{
    return Impl::startTls(_impl, timeout);
}

QCoro::Task<QByteArray> LineSocket::readLine(std::chrono::milliseconds timeout, qsizetype maxLength)
{
    return Impl::readLine(_impl, timeout, maxLength);
}

QCoro::Task<QByteArray> LineSocket::readBytes(qsizetype count, std::chrono::milliseconds timeout)
{
    return Impl::readBytes(_impl, count, timeout);
}

QCoro::Task<QByteArray> LineSocket::readSome(qsizetype maxBytes, std::chrono::milliseconds timeout)
{
    return Impl::readSome(_impl, maxBytes, timeout);
}

QCoro::Task<bool> LineSocket::waitForInput(std::chrono::milliseconds timeout,
                                           std::function<void(async::SignalRace &)> also)
{
    return Impl::waitForInput(_impl, timeout, std::move(also));
}

QCoro::Task<void> LineSocket::write(QByteArray bytes, TransferPace pace)
{
    return Impl::write(_impl, std::move(bytes), pace);
}

QCoro::Task<void> LineSocket::write(QByteArray bytes, std::chrono::milliseconds timeout)
{
    return Impl::write(_impl, std::move(bytes), TransferPace{.idle = timeout});
}

void LineSocket::abort()
{
    _impl->close();
}

qsizetype LineSocket::bufferedBytes() const
{
    return _impl->bufferedBytes();
}

} // namespace veltrano::net
