#pragma once
// One IMAP connection (RFC 9051, with RFC 3501 LOGIN and STARTTLS). It sends
// one tagged command at a time, each with a write deadline and a response
// deadline (25 s unless the caller gives others), and hands each command only
// the responses that belong to it; unsolicited data it did not ask for is
// dropped after the session has taken what it tracks (capabilities, the
// selected mailbox's message count).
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
// Failures: net::NetError (time-out, socket, TLS; its stage says which step),
// ImapProtocolError (NO, BAD, BYE with the full text and code),
// ImapFormatError (a malformed answer), ArgumentError (refused before
// anything was sent), StateError (a command in the wrong state).

#include "core/net/line_socket.h"
#include "core/net/net_error.h"
#include "mail/imap/command_builders.h"
#include "core/net/protocol_trace.h"
#include "mail/imap/response_parser.h"
#include "mail/imap/session_results.h"
#include "platform/clock.h"

#include <QCoroTask>
#include <QSslConfiguration>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>

namespace veltrano::imap {

struct SessionOptions {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // TCP connection, implicit TLS and greeting together; also the STARTTLS
    // handshake.
    std::chrono::milliseconds connectTimeout{25'000};
    std::chrono::milliseconds writeTimeout{25'000};
    std::chrono::milliseconds responseTimeout{25'000};
    ResponseLimits limits;
    Clock *clock = nullptr; // the system clock when null
    qsizetype traceBytes = 256 * 1024;
};

class ImapSession {
public:
    enum class State { Disconnected, NotAuthenticated, Authenticated, Selected, Idling, Closed };

    explicit ImapSession(SessionOptions options = {});
    ~ImapSession();
    ImapSession(const ImapSession &) = delete;
    ImapSession &operator=(const ImapSession &) = delete;

    State state() const { return _state; }
    bool isConnected() const;
    bool isSignedIn() const { return _state == State::Authenticated || _state == State::Selected || _state == State::Idling; }
    bool isEncrypted() const;
    const QString &host() const { return _host; }

    // Upper-cased capability names, as last learnt.
    const QStringList &capabilities() const { return _capabilities; }
    bool hasCapability(QStringView name) const { return _capabilities.contains(name, Qt::CaseInsensitive); }

    // Messages in the selected mailbox, as last reported.
    quint32 exists() const { return _exists; }

    ProtocolTrace &trace() { return _trace; }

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
    QCoro::Task<QList<ListResponse>> list(QString reference, QString pattern, CommandOptions options = {});
    QCoro::Task<QMap<QString, quint64>> status(QString mailbox, QList<QByteArray> items, CommandOptions options = {});
    // CREATE, then LIST of the new name: fails when it is not there.
    QCoro::Task<void> create(QString mailbox, CommandOptions options = {});
    QCoro::Task<void> rename(QString from, QString to, CommandOptions options = {});
    QCoro::Task<void> deleteMailbox(QString mailbox, CommandOptions options = {});

    // FETCH / UID FETCH: the records of the messages asked for, in the
    // server's order, one per message (items split over several responses
    // are merged); answers for other messages are dropped.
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

    // IDLE (RFC 2177): startIdle() waits for the server's "+";
    // nextIdleEvent() gives what the server reports, waiting at most
    // `timeout` (a time-out ends the session like any other); done() ends
    // IDLE and waits for its tagged OK.
    QCoro::Task<void> startIdle(CommandOptions options = {});
    QCoro::Task<IdleEvent> nextIdleEvent(std::chrono::milliseconds timeout);
    QCoro::Task<void> done(CommandOptions options = {});

private:
    using Collector = std::function<void(ImapResponse &)>;
    class Busy;

    QCoro::Task<StatusResponse> execute(ImapCommand command, CommandOptions options, Collector collect,
                                        net::NetStage stage = net::NetStage::Command);
    QCoro::Task<ImapResponse> nextResponse(std::int64_t deadlineMs, net::NetStage stage);
    // The next response already received (traced; valid until the parser
    // moves on), or null when more bytes are needed.
    ImapResponse *bufferedResponse();
    // Reads what the socket has within the deadline into the parser.
    QCoro::Task<void> receive(std::int64_t deadlineMs, net::NetStage stage);
    QCoro::Task<void> write(const QByteArray &bytes, std::chrono::milliseconds timeout, net::NetStage stage);
    // Session-wide bookkeeping for every untagged response; throws on BYE.
    void absorb(ImapResponse &response, const QByteArray &command);
    [[noreturn]] void failTagged(const StatusResponse &status, const QByteArray &command, const QString &detail = {});
    // The tagged answer that ends IDLE: back to the state before it.
    void endIdle(const StatusResponse &status);
    QCoro::Task<QList<quint32>> expungeWith(ImapCommand command, CommandOptions options);
    // CAPABILITY, NOOP and STARTTLS may go out before TLS; nothing else.
    enum class Clear { Allowed, Refused };
    void requireState(std::initializer_list<State> allowed, const char *command, Clear clear = Clear::Refused) const;
    void close();
    LiteralMode literalMode() const;
    QByteArray nextTag();
    std::int64_t deadline(std::chrono::milliseconds timeout) const;
    std::chrono::milliseconds responseTimeout(const CommandOptions &options) const;
    std::chrono::milliseconds writeTimeout(const CommandOptions &options) const;
    void adoptCapabilities(const ResponseCode &code);

    SessionOptions _options;
    Clock &_clock;
    std::unique_ptr<net::LineSocket> _socket;
    ResponseParser _parser;
    ProtocolTrace _trace;
    State _state = State::Disconnected;
    QString _host;
    QStringList _capabilities;
    quint32 _exists = 0;
    quint32 _tagCounter = 0;
    bool _busy = false;
    QByteArray _idleTag;
    State _stateBeforeIdle = State::Selected;
    std::deque<IdleEvent> _idleEvents;
};

} // namespace veltrano::imap
