#pragma once
// One SMTP submission connection (RFC 5321; STARTTLS, RFC 3207; AUTH,
// RFC 4954). One command at a time (no PIPELINING), each step under a
// deadline: 25 s per stage (connect with the greeting, EHLO, the whole
// STARTTLS step with its second EHLO, the whole sign-in exchange, each
// envelope command), 60 s without progress for writing the message (see
// below) and 60 s for the final reply after it, unless the options say
// otherwise.
//
// States and moves:
//   Disconnected --connect (220 greeting)--> Greeted
//   Greeted --ehlo (250)--> Ready
//   Ready, plain --startTls (220, handshake, EHLO again)--> Ready, encrypted
//   Ready --authenticate (2yz)--> Authenticated
//   Ready / Authenticated --sendMail--> unchanged
//   any --close() or any failure--> Closed (final)
// The message's bytes leave under a pace (net::TransferPace): the data
// time-out without a byte leaving fails the transfer, and so does a transfer
// slower on average than `minBytesPerSecond`, so a large message passes on a
// slow but steady link.
//
// Every failure closes the connection: a half-finished exchange (a refused
// RCPT, an AUTH cut short) would need RSET or more to recover, and sessions
// are not reused after a failure. close() drops the connection; no QUIT is
// ever sent.
//
// TLS: implicit, or plain then STARTTLS; there is no plaintext mode. On a
// connection without TLS only EHLO and STARTTLS go out: startTls() on a
// server that did not offer STARTTLS, authenticate() and sendMail() fail
// with SmtpNotEncrypted (and close) before anything is written, so a
// stripped STARTTLS offer can never lead to credentials or mail in the
// clear. After STARTTLS every byte received before the handshake and every
// extension learnt before it is discarded (RFC 3207 section 4.2), so a man in
// the middle can neither inject replies nor hide or add extensions.
// Certificates are verified against the host.
//
// Failures: net::NetError (time-out, socket, TLS; its stage is Connect,
// Greeting, Tls, SignIn or Command), SmtpReplyError (a reply other than the
// one the step needs, with its code, text and SmtpStage), SmtpFormatError (a
// malformed reply), SmtpNotEncrypted (see TLS), ArgumentError (refused
// before anything was sent), StateError (a call in the wrong state or while
// another is running).
//
// Lifetime: the session's state is shared with the frames of its pending
// calls. Destroying the session closes the connection, and a call still
// pending then fails with NetErrorKind::Closed, resumed from the event loop.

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
    // Writing the message without progress, and waiting for the final reply.
    std::chrono::milliseconds dataTimeout{60'000};
    qint64 minBytesPerSecond = 16 * 1024;
    SmtpReplyLimits limits;
    Clock *clock = nullptr; // the system clock when null
    qsizetype traceBytes = 256 * 1024;
};

class SmtpSession {
public:
    enum class State { Disconnected, Greeted, Ready, Authenticated, Closed };

    // Throws ArgumentError for a client name that is not a plain host name.
    explicit SmtpSession(SmtpSessionOptions options = {});
    // Drops the connection; a pending call fails with NetErrorKind::Closed
    // (see Lifetime).
    ~SmtpSession();
    SmtpSession(const SmtpSession &) = delete;
    SmtpSession &operator=(const SmtpSession &) = delete;

    State state() const;
    bool isConnected() const;
    bool isEncrypted() const;
    const QString &host() const;

    // The extension lines of the last EHLO reply (its lines after the
    // first), as the server sent them.
    const QStringList &extensions() const;
    // Whether an extension line starts with `keyword` (case-insensitive).
    bool hasExtension(QStringView keyword) const;
    // The SASL mechanisms of the extension lines that start with "AUTH ",
    // upper-cased, in order, without repeats.
    QStringList authMechanisms() const;

    // The same "C: / S: / X" trace as the IMAP session's, sign-in lines
    // replaced by their redacted texts.
    ProtocolTrace &trace();

    // Connects and reads the 220 greeting.
    QCoro::Task<void> connect(QString host, quint16 port, bool implicitTls);
    // EHLO with the client name; takes the extension lines.
    QCoro::Task<void> ehlo();
    // STARTTLS, the TLS handshake, then EHLO again, all under one deadline.
    // Fails with SmtpNotEncrypted, sending nothing, when the last EHLO did
    // not offer STARTTLS.
    QCoro::Task<void> startTls();
    // Runs a sign-in command (see SmtpCommand); a final reply other than
    // 2yz fails with SmtpReplyError at the Authenticate stage. `command`
    // must outlive the call.
    QCoro::Task<void> authenticate(SmtpCommand &command);
    // MAIL FROM `from`, one RCPT TO per recipient in order, DATA, the
    // message (see smtpDataBlock) and its final reply. Adds BODY=8BITMIME
    // when the message holds 8-bit bytes, and SMTPUTF8 when an address is
    // not ASCII; each is refused with an ArgumentError before anything is
    // sent when the server does not offer the extension it needs (RFC 6152:
    // 8-bit bytes may not go to a server without 8BITMIME). Addresses that
    // are empty or hold control characters, "<" or ">" are refused with an
    // ArgumentError before anything is sent, as is an empty recipient list.
    QCoro::Task<void> sendMail(QString from, QStringList recipients, QByteArray message);

    // Drops the connection (no QUIT).
    void close();

private:
    class Core;
    // Shared with the frames of pending calls (see Lifetime).
    std::shared_ptr<Core> _core;
};

} // namespace veltrano::smtp
