#pragma once
// The state and the work of an SmtpSession, shared with the frames of its
// pending calls (see smtp_session.h, Lifetime). Every coroutine here runs
// inside a task that SmtpSession hands out through async::keepAlive, so
// `this` outlives it.

#include "core/net/line_socket.h"
#include "mail/smtp/smtp_session.h"

namespace veltrano::smtp {

class SmtpSession::Core {
public:
    using State = SmtpSession::State;

    explicit Core(SmtpSessionOptions options);
    ~Core();
    Core(const Core &) = delete;
    Core &operator=(const Core &) = delete;

    State state() const { return _state; }
    bool isConnected() const { return _state != State::Disconnected && _state != State::Closed; }
    bool isEncrypted() const;
    const QString &host() const { return _host; }
    const QStringList &extensions() const { return _extensions; }
    bool hasExtension(QStringView keyword) const;
    QStringList authMechanisms() const;
    ProtocolTrace &trace() { return _trace; }

    QCoro::Task<void> connect(QString host, quint16 port, bool implicitTls);
    QCoro::Task<void> ehlo();
    QCoro::Task<void> startTls();
    QCoro::Task<void> authenticate(SmtpCommand &command);
    QCoro::Task<void> sendMail(QString from, QStringList recipients, QByteArray message);
    void close();

private:
    class Busy;

    std::int64_t deadlineAfter(std::chrono::milliseconds timeout) const;
    std::chrono::milliseconds left(std::int64_t deadline) const;
    void requireState(std::initializer_list<State> allowed, const char *operation) const;
    // Credentials and mail go out only over TLS; closes and throws
    // SmtpNotEncrypted otherwise.
    void requireEncrypted();

    QCoro::Task<SmtpReply> readReply(std::int64_t deadline, net::NetStage stage);
    // Writes one line plus CRLF; the trace gets `redacted` instead when given.
    QCoro::Task<void> writeLine(QByteArray line, std::int64_t deadline, net::NetStage stage,
                                std::optional<QString> redacted = std::nullopt);
    QCoro::Task<void> writeBytes(QByteArray bytes, net::TransferPace pace, net::NetStage stage);
    // Sends a one-line command and fails unless the reply's code is in
    // [low, high]. `name` is a literal naming the command in failures.
    QCoro::Task<SmtpReply> simpleCommand(QByteArray line, const char *name, SmtpStage stage, net::NetStage netStage,
                                         std::int64_t deadline, int low, int high);
    QCoro::Task<void> ehloExchange(SmtpStage stage, net::NetStage netStage, std::int64_t deadline);

    SmtpSessionOptions _options;
    Clock &_clock;
    std::unique_ptr<net::LineSocket> _socket;
    SmtpReplyParser _parser;
    ProtocolTrace _trace;
    State _state = State::Disconnected;
    QString _host;
    QStringList _extensions;
    bool _busy = false;
};

} // namespace veltrano::smtp
