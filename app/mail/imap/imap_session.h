#pragma once
// One IMAP connection (RFC 9051, with RFC 3501 LOGIN and STARTTLS). It sends
// one tagged command at a time, each with a write deadline and a response
// deadline (25 s unless the caller gives others), and hands each command only
// the responses that belong to it; unsolicited data it did not ask for is
// dropped as it arrives, after the session has taken what it tracks
// (capabilities, the selected mailbox's message count).
//
// States and moves:
//   Disconnected --connect--> NotAuthenticated (greeting OK)
//                          \-> Authenticated     (greeting PREAUTH)
//   NotAuthenticated --LOGIN / AUTHENTICATE OK--> Authenticated
//   Authenticated / Selected --SELECT OK--> Selected; SELECT NO --> Authenticated
//   Selected --IDLE "+"--> Idling --DONE, tagged OK--> Selected
//   any --disconnect(), BYE, time-out, socket, TLS or format failure--> Closed
// A tagged NO or BAD fails the command but leaves the state as it was
// (except SELECT). Closed is final: the session is not reused.
//
// TLS: implicit, or plain then STARTTLS; there is no plaintext mode: on a
// connection without TLS only CAPABILITY, NOOP and STARTTLS are sent, every
// other command (credentials above all) is refused before it is written.
// Certificates are verified by the platform's rules against the host name.
// After STARTTLS every byte received before the handshake and every
// capability learnt before it is discarded, so a man in the middle can
// neither inject responses nor hide capabilities.
//
// Deadlines: a write fails when the write time-out passes without a byte
// leaving, a response when the response time-out passes without a byte
// arriving; a whole write or answer may in addition take no longer than
// that time-out plus the time its bytes need at `minBytesPerSecond` (see
// net::TransferPace), so large messages pass on slow links and a peer that
// stalls or trickles does not hold a command open.
//
// Bounds: besides the bounds of one response, every command is bounded in
// what it receives in all (ResponseLimits), unsolicited data included, and
// no allocation is sized by a number the server sent.
//
// Lifetime: the session's state is shared with the frames of its pending
// commands. Destroying the session closes the connection, and a command
// still pending then fails with NetErrorKind::Closed, resumed from the
// event loop.
//
// Failures: net::NetError (time-out, socket, TLS; its stage says which step),
// ImapProtocolError (NO, BAD, BYE with the full text and code),
// ImapFormatError (a malformed answer), ArgumentError (refused before
// anything was sent), StateError (a command in the wrong state).

#include "core/net/net_error.h"
#include "core/net/protocol_trace.h"
#include "mail/imap/command_builders.h"
#include "mail/imap/response_limits.h"
#include "mail/imap/session_results.h"
#include "platform/clock.h"

#include <QCoroTask>
#include <QSslConfiguration>

#include <chrono>
#include <memory>
#include <optional>

namespace veltrano::imap {

struct SessionOptions {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // TCP connection, implicit TLS and greeting together; also the STARTTLS
    // handshake.
    std::chrono::milliseconds connectTimeout{25'000};
    // Without progress (see Deadlines).
    std::chrono::milliseconds writeTimeout{25'000};
    std::chrono::milliseconds responseTimeout{25'000};
    // The slowest average rate at which a large write or answer may run.
    qint64 minBytesPerSecond = 16 * 1024;
    ResponseLimits limits;
    Clock *clock = nullptr; // the system clock when null
    qsizetype traceBytes = 256 * 1024;
};

class ImapSession {
public:
    enum class State { Disconnected, NotAuthenticated, Authenticated, Selected, Idling, Closed };

    explicit ImapSession(SessionOptions options = {});
    // Drops the connection; pending commands fail with
    // NetErrorKind::Closed (see Lifetime).
    ~ImapSession();
    ImapSession(const ImapSession &) = delete;
    ImapSession &operator=(const ImapSession &) = delete;

    State state() const;
    bool isConnected() const;
    bool isSignedIn() const;
    bool isEncrypted() const;
    const QString &host() const;

    // Upper-cased capability names, as last learnt.
    const QStringList &capabilities() const;
    bool hasCapability(QStringView name) const;
    // Whether the tagged OK of the sign-in (LOGIN or AUTHENTICATE) carried
    // the capability list (RFC 9051 §6.2.2), so asking again is not needed.
    bool capabilitiesFromSignIn() const;

    // Messages in the selected mailbox, as last reported.
    quint32 exists() const;

    ProtocolTrace &trace();

    // Connects and reads the greeting within the connect time-out.
    QCoro::Task<void> connect(QString host, quint16 port, bool implicitTls);
    QCoro::Task<void> startTls();
    // Drops the connection (no LOGOUT).
    void disconnect();

    QCoro::Task<void> capability(CommandOptions options = {});
    QCoro::Task<void> noop(CommandOptions options = {});
    // Refuses CR, LF and NUL in either argument before anything is sent.
    QCoro::Task<void> login(QString user, QString password, CommandOptions options = {});
    // Sends the lines (see ContinuationCommand); on the tagged OK takes its
    // capabilities and marks the session signed in. A failure keeps the
    // decoded last challenge of the server in its text when it was text
    // (XOAUTH2 sends a JSON document).
    QCoro::Task<StatusResponse> authenticate(ContinuationCommand command);
    // AUTHENTICATE <mechanism> with `response` on the command line when the
    // server takes an initial response (SASL-IR, RFC 4959), else as the
    // answer to the first "+"; `last` answers a further "+" (the server's
    // error challenge).
    ContinuationCommand saslCommand(const QByteArray &mechanism, const QByteArray &response, const QByteArray &last,
                                    const QString &logText, CommandOptions options) const;
    // SASL XOAUTH2 with the initial response when SASL-IR is offered; an
    // error challenge is answered with an empty line.
    QCoro::Task<void> authenticateXOAuth2(QString user, QString token, CommandOptions options = {});

    QCoro::Task<SelectedMailbox> select(QString mailbox, CommandOptions options = {});
    // EXAMINE: selects the mailbox read-only (RFC 9051 §6.3.3); nothing the
    // session does there changes a flag.
    QCoro::Task<SelectedMailbox> examine(QString mailbox, CommandOptions options = {});
    QCoro::Task<QList<ListResponse>> list(QString reference, QString pattern, CommandOptions options = {});
    QCoro::Task<QMap<QString, quint64>> status(QString mailbox, QList<QByteArray> items, CommandOptions options = {});
    // CREATE, then LIST of the new name: fails when it is not there.
    QCoro::Task<void> create(QString mailbox, CommandOptions options = {});
    QCoro::Task<void> rename(QString from, QString to, CommandOptions options = {});
    QCoro::Task<void> deleteMailbox(QString mailbox, CommandOptions options = {});

    // FETCH / UID FETCH: the records of the messages asked for, in the
    // server's order, one per message (items split over several responses
    // are merged); answers for other messages are dropped as they arrive.
    QCoro::Task<QList<FetchRecord>> fetch(SequenceSet set, FetchRequest request, bool byUid, CommandOptions options = {});
    QCoro::Task<SearchResult> search(SearchCriteria criteria, bool byUid, CommandOptions options = {});
    QCoro::Task<QList<FetchRecord>> store(SequenceSet set, StoreRequest request, bool byUid, CommandOptions options = {});
    // The sequence numbers the server reported expunged.
    QCoro::Task<QList<quint32>> expunge(CommandOptions options = {});
    QCoro::Task<QList<quint32>> uidExpunge(SequenceSet uids, CommandOptions options = {});
    QCoro::Task<std::optional<CopyUid>> copy(SequenceSet set, QString mailbox, bool byUid, CommandOptions options = {});
    QCoro::Task<std::optional<CopyUid>> move(SequenceSet set, QString mailbox, bool byUid, CommandOptions options = {});
    QCoro::Task<std::optional<AppendUid>> append(QString mailbox, QByteArray message, QStringList flags = {},
                                                 CommandOptions options = {});

    // IDLE (RFC 2177). startIdle() waits for the server's "+".
    // nextIdleEvent() gives what the server reports next; when `timeout`
    // passes first (on the session's clock) it gives a Timeout event and
    // the session stays in IDLE, so IDLE can be renewed with done() and
    // startIdle() (RFC 2177 asks for that at least every 29 minutes) without
    // a new connection. done() ends IDLE and waits for its tagged OK; it may
    // be called while nextIdleEvent() waits, which then gives Ended once
    // the server has answered (or the event that came first; a later call
    // gives Ended). A server that ends IDLE itself gives Ended too.
    QCoro::Task<void> startIdle(CommandOptions options = {});
    QCoro::Task<IdleEvent> nextIdleEvent(std::chrono::milliseconds timeout);
    QCoro::Task<void> done(CommandOptions options = {});

private:
    class Core;
    // Shared with the frames of pending commands (see Lifetime).
    std::shared_ptr<Core> _core;
};

} // namespace veltrano::imap
