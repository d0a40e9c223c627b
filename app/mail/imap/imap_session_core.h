#pragma once
// The state and the work of an ImapSession, shared with the frames of its
// pending commands (see imap_session.h, Lifetime). Every coroutine here runs
// inside a task that ImapSession hands out through async::keepAlive, so
// `this` outlives it.

#include "core/async/async_mutex.h"
#include "core/async/one_command_at_a_time.h"
#include "core/net/line_socket.h"
#include "core/net/transfer_pace.h"
#include "mail/imap/command_budget.h"
#include "mail/imap/imap_session.h"
#include "mail/imap/response_parser.h"

#include <deque>
#include <exception>
#include <functional>

namespace veltrano::imap {

class ImapSession::Core {
public:
    using State = ImapSession::State;

    explicit Core(SessionOptions options);
    ~Core();
    Core(const Core &) = delete;
    Core &operator=(const Core &) = delete;

    State state() const { return _state; }
    bool isConnected() const;
    bool isSignedIn() const { return _state == State::Authenticated || _state == State::Selected || _state == State::Idling; }
    bool isEncrypted() const;
    const QString &host() const { return _host; }
    const QStringList &capabilities() const { return _capabilities; }
    bool capabilitiesFromSignIn() const { return _capabilitiesFromSignIn; }
    bool hasCapability(QStringView name) const { return _capabilities.contains(name, Qt::CaseInsensitive); }
    quint32 exists() const { return _exists; }
    ProtocolTrace &trace() { return _trace; }

    QCoro::Task<void> connect(QString host, quint16 port, bool implicitTls);
    QCoro::Task<void> startTls();
    void close();

    QCoro::Task<void> capability(CommandOptions options);
    QCoro::Task<void> noop(CommandOptions options);
    QCoro::Task<void> login(QString user, QString password, CommandOptions options);
    QCoro::Task<StatusResponse> authenticate(ContinuationCommand command);
    ContinuationCommand saslCommand(const QByteArray &mechanism, const QByteArray &response, const QByteArray &last,
                                    const QString &logText, CommandOptions options) const;
    QCoro::Task<void> authenticateXOAuth2(QString user, QString token, CommandOptions options);

    QCoro::Task<SelectedMailbox> select(QString mailbox, CommandOptions options, bool readOnly = false);
    QCoro::Task<QList<ListResponse>> list(QString reference, QString pattern, CommandOptions options);
    QCoro::Task<QMap<QString, quint64>> status(QString mailbox, QList<QByteArray> items, CommandOptions options);
    QCoro::Task<void> create(QString mailbox, CommandOptions options);
    QCoro::Task<void> rename(QString from, QString to, CommandOptions options);
    QCoro::Task<void> deleteMailbox(QString mailbox, CommandOptions options);

    QCoro::Task<QList<FetchRecord>> fetch(SequenceSet set, FetchRequest request, bool byUid, CommandOptions options);
    QCoro::Task<SearchResult> search(SearchCriteria criteria, bool byUid, CommandOptions options);
    QCoro::Task<QList<FetchRecord>> store(SequenceSet set, StoreRequest request, bool byUid, CommandOptions options);
    QCoro::Task<QList<quint32>> expunge(CommandOptions options);
    QCoro::Task<QList<quint32>> uidExpunge(SequenceSet uids, CommandOptions options);
    QCoro::Task<std::optional<CopyUid>> copy(SequenceSet set, QString mailbox, bool byUid, CommandOptions options);
    QCoro::Task<std::optional<CopyUid>> move(SequenceSet set, QString mailbox, bool byUid, CommandOptions options);
    QCoro::Task<std::optional<AppendUid>> append(QString mailbox, QByteArray message, QStringList flags,
                                                 CommandOptions options);

    QCoro::Task<void> startIdle(CommandOptions options);
    QCoro::Task<IdleEvent> nextIdleEvent(std::chrono::milliseconds timeout);
    QCoro::Task<void> done(CommandOptions options);

private:
    using Collector = std::function<void(ImapResponse &)>;
    class Busy;

    QCoro::Task<StatusResponse> execute(ImapCommand command, CommandOptions options, Collector collect,
                                        net::NetStage stage = net::NetStage::Command);
    // The next whole response, charged to the command's budget, within the
    // pace of `deadline`.
    QCoro::Task<ImapResponse> nextResponse(net::TransferDeadline &deadline, net::NetStage stage);
    // The same in IDLE: nothing while the connection stays silent until
    // `alarm` rings (or `quiet` passes); once a response has begun to
    // arrive, it must complete within the response time-out.
    QCoro::Task<std::optional<ImapResponse>> nextIdleResponse(ClockAlarm &alarm,
                                                              std::chrono::steady_clock::time_point quietUntil);
    // The next response already received (charged to the budget, traced;
    // valid until the parser moves on), or null when more bytes are needed.
    ImapResponse *bufferedResponse();
    // Reads what the socket has, within the pace of `deadline`, into the
    // parser.
    QCoro::Task<void> receive(net::TransferDeadline &deadline, net::NetStage stage);
    QCoro::Task<QByteArray> readSome(std::chrono::milliseconds timeout, net::NetStage stage);
    QCoro::Task<void> write(QByteArray bytes, std::chrono::milliseconds idle, net::NetStage stage);
    // Session-wide bookkeeping for every untagged response; throws on BYE.
    void absorb(ImapResponse &response, const QByteArray &command);
    // Hands `response` to the command's collector; a collector that refuses
    // it with a format failure closes the session first.
    void collectInto(const Collector &collect, ImapResponse &response);
    [[noreturn]] void failTagged(const StatusResponse &status, const QByteArray &command, const QString &detail = {});
    // The tagged answer that ends IDLE: back to the state before it.
    void endIdle(const StatusResponse &status);
    QCoro::Task<QList<quint32>> expungeWith(ImapCommand command, CommandOptions options);
    // CAPABILITY, NOOP and STARTTLS may go out before TLS; nothing else.
    enum class Clear { Allowed, Refused };
    void requireState(std::initializer_list<State> allowed, const char *command, Clear clear = Clear::Refused) const;
    // Refuses a second command while one runs (Busy does the same when it
    // starts one).
    void requireNoCommand() const;
    LiteralMode literalMode() const;
    QByteArray nextTag();
    net::TransferDeadline readDeadline(std::chrono::milliseconds idle) const;
    std::chrono::milliseconds responseTimeout(const CommandOptions &options) const;
    std::chrono::milliseconds writeTimeout(const CommandOptions &options) const;
    void adoptCapabilities(const ResponseCode &code);
    // The sign-in's tagged OK: also notes whether it carried the list.
    void adoptSignInCapabilities(const ResponseCode &code);

    SessionOptions _options;
    Clock &_clock;
    std::unique_ptr<net::LineSocket> _socket;
    ResponseParser _parser;
    ProtocolTrace _trace;
    CommandBudget _budget;
    State _state = State::Disconnected;
    QString _host;
    QStringList _capabilities;
    bool _capabilitiesFromSignIn = false;
    quint32 _exists = 0;
    quint32 _tagCounter = 0;
    bool _busy = false;
    // IDLE: the tag of the running IDLE command, the state to go back to,
    // what the server reported and nobody has taken yet, whether DONE has
    // been sent, and who reads (one nextIdleEvent() or done() at a time).
    QByteArray _idleTag;
    State _stateBeforeIdle = State::Selected;
    std::deque<IdleEvent> _idleEvents;
    bool _doneSent = false;
    std::exception_ptr _idleFailure;
    async::AsyncMutex _idleReader;
    // The alarm a waiting nextIdleEvent() races; done() rings it to take
    // over the reading.
    ClockAlarm *_idleAlarm = nullptr;
};

// One command at a time; each starts with a fresh budget.
class ImapSession::Core::Busy : public OneCommandAtATime {
public:
    explicit Busy(Core &session);
};

} // namespace veltrano::imap
