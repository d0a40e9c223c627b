#pragma once
// One SMTP submission connection (RFC 5321; STARTTLS, RFC 3207; AUTH,
// RFC 4954). One command at a time (no PIPELINING), each step under a
// deadline: 25 s per stage (connect with the greeting, EHLO, the whole
// STARTTLS step with its second EHLO, the whole sign-in exchange, each
// envelope command) and 60 s for writing the message and for the final reply
// after it, unless the options say otherwise.
//
// States and moves:
//   Disconnected --connect (220 greeting)--> Greeted
//   Greeted --ehlo (250)--> Ready
//   Ready, plain --startTls (220, handshake, EHLO again)--> Ready, encrypted
//   Ready --authenticate (2yz)--> Authenticated
//   Ready / Authenticated --sendMail--> unchanged
//   any --close() or any failure--> Closed (final)
// Every failure closes the connection: a half-finished exchange (a refused
// RCPT, an AUTH cut short) would need RSET or more to recover, and sessions
// are not reused after a failure. close() drops the connection; no QUIT is
// ever sent.
//
// TLS: implicit, or plain then STARTTLS. After STARTTLS every byte received
// before the handshake and every extension learnt before it is discarded
// (RFC 3207 section 4.2), so a man in the middle can neither inject replies
// nor hide or add extensions. Certificates are verified against the host.
//
// Failures: net::NetError (time-out, socket, TLS; its stage is Connect,
// Greeting, Tls, SignIn or Command), SmtpReplyError (a reply other than the
// one the step needs, with its code, text and SmtpStage), SmtpFormatError (a
// malformed reply), ArgumentError (refused before anything was sent),
// StateError (a call in the wrong state or while another is running).
//
// The session must outlive its pending operations.

#include "core/net/line_socket.h"
#include "core/net/net_error.h"
#include "core/net/protocol_trace.h"
#include "mail/smtp/smtp_command.h"
#include "mail/smtp/smtp_error.h"
#include "mail/smtp/smtp_reply.h"
#include "platform/clock.h"

#include <QCoroTask>
#include <QSslConfiguration>
#include <QStringList>

#include <chrono>
#include <initializer_list>
#include <memory>
#include <optional>

namespace veltrano::smtp {

struct SmtpSessionOptions {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // The name sent with EHLO: a fixed name in the reserved .local domain,
    // never the computer's own name (which would identify the device).
    QString clientName = QStringLiteral("veltrano.local");
    std::chrono::milliseconds stageTimeout{25'000};
    std::chrono::milliseconds dataTimeout{60'000};
    SmtpReplyLimits limits;
    Clock *clock = nullptr; // the system clock when null
    qsizetype traceBytes = 256 * 1024;
};

class SmtpSession {
public:
    enum class State { Disconnected, Greeted, Ready, Authenticated, Closed };

    // Throws ArgumentError for a client name that is not a plain host name.
    explicit SmtpSession(SmtpSessionOptions options = {});
    ~SmtpSession();
    SmtpSession(const SmtpSession &) = delete;
    SmtpSession &operator=(const SmtpSession &) = delete;

    State state() const { return _state; }
    bool isConnected() const { return _state != State::Disconnected && _state != State::Closed; }
    bool isEncrypted() const;
    const QString &host() const { return _host; }

    // The extension lines of the last EHLO reply (its lines after the
    // first), as the server sent them.
    const QStringList &extensions() const { return _extensions; }
    // Whether an extension line starts with `keyword` (case-insensitive).
    bool hasExtension(QStringView keyword) const;
    // The SASL mechanisms of the extension lines that start with "AUTH ",
    // upper-cased, in order, without repeats.
    QStringList authMechanisms() const;

    // The same "C: / S: / X" trace as the IMAP session's, sign-in lines
    // replaced by their redacted texts.
    ProtocolTrace &trace() { return _trace; }

    // Connects and reads the 220 greeting.
    QCoro::Task<void> connect(QString host, quint16 port, bool implicitTls);
    // EHLO with the client name; takes the extension lines.
    QCoro::Task<void> ehlo();
    // STARTTLS, the TLS handshake, then EHLO again, all under one deadline.
    // Whether the server offered STARTTLS is the caller's check.
    QCoro::Task<void> startTls();
    // Runs a sign-in command (see SmtpCommand); a final reply other than
    // 2yz fails with SmtpReplyError at the Authenticate stage. `command`
    // must outlive the call.
    QCoro::Task<void> authenticate(SmtpCommand &command);
    // MAIL FROM `from`, one RCPT TO per recipient in order, DATA, the
    // message (see smtpDataBlock) and its final reply. Adds BODY=8BITMIME
    // when the message holds 8-bit bytes and the server offers it, and
    // SMTPUTF8 when an address is not ASCII (refused with an ArgumentError
    // before anything is sent when the server does not offer it). Addresses
    // that are empty or hold control characters, "<" or ">" are refused
    // with an ArgumentError before anything is sent, as is an empty
    // recipient list.
    QCoro::Task<void> sendMail(QString from, QStringList recipients, QByteArray message);

    // Drops the connection (no QUIT).
    void close();

private:
    class Busy;

    std::int64_t deadlineAfter(std::chrono::milliseconds timeout) const;
    std::chrono::milliseconds left(std::int64_t deadline) const;
    void requireState(std::initializer_list<State> allowed, const char *operation) const;

    QCoro::Task<SmtpReply> readReply(std::int64_t deadline, net::NetStage stage);
    // Writes one line plus CRLF; the trace gets `redacted` instead when given.
    QCoro::Task<void> writeLine(QByteArray line, std::int64_t deadline, net::NetStage stage,
                                std::optional<QString> redacted = std::nullopt);
    QCoro::Task<void> writeBytes(QByteArray bytes, std::int64_t deadline, net::NetStage stage);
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
