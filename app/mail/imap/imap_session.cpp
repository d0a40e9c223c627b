/*
 * Implements the shared core behind ImapSession: it owns the socket, response parser, receive
 * budget, trace, tag counter, capability list and protocol state, and pending command frames reach
 * it through the session's shared pointer. Each command runs through execute or authenticate. A
 * Busy guard keeps a second command out, the client lines are written, and responses are read one
 * at a time from the parser through bufferedResponse, with receive topping up the parser whenever
 * it needs more bytes. Untagged responses pass through absorb, which updates capabilities, the
 * message count and IDLE events, and then go to the command's collector; the matching tagged
 * status ends the command. Socket failures, format errors, BYE and time-outs call close() before
 * the error propagates, while a tagged NO or BAD leaves the connection open. connect must succeed
 * before any other command.
 */
#include "mail/imap/imap_session_core.h"

#include "core/async/one_command_at_a_time.h"
#include "core/errors.h"
#include "core/net/socket_failure.h"
#include "mail/sasl/sasl_responses.h"

namespace veltrano::imap {

using net::NetError;
using net::NetErrorKind;
using net::NetStage;

namespace {

// Upper bound on one socket read, and so on how many bytes the parser is fed at once.
constexpr qsizetype kReadChunk = 64 * 1024;
// A decoded challenge longer than this is not put into the error message at all.
constexpr qsizetype kMaxChallengeDetail = 1024;

// A CR or LF inside an AUTHENTICATE line would end that line early, and the server would read the
// rest as a separate line; NUL is refused as well.
bool hasLineBreakOrNul(QByteArrayView line)
{
    return line.contains('\r') || line.contains('\n') || line.contains('\0');
}

// Tab counts as a control character too; rejecting these keeps credentials and logged detail on
// one line.
bool hasControlCharacter(const QString &text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
}

// The server's last SASL challenge, decoded, when it is short printable text
// (XOAUTH2 and OAUTHBEARER send a JSON document on failure).
QString challengeDetail(const QByteArray &challenge)
{
    // No continuation was received, or its text was empty: there is nothing to report.
    if (challenge.isEmpty())
        return {};
    // Invalid base64 aborts the decoding instead of yielding a partial result, and the detail is
    // then dropped.
    const auto decoded = QByteArray::fromBase64Encoding(challenge, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty() || decoded.decoded.size() > kMaxChallengeDetail)
        return {};
    const QString text = QString::fromUtf8(decoded.decoded);
    // Bytes that are not valid UTF-8 decode to U+FFFD, so this check rejects binary challenges
    // along with text that has control characters.
    if (hasControlCharacter(text) || text.contains(QChar::ReplacementCharacter))
        return {};
    return QStringLiteral("(server challenge: %1)").arg(text);
}

constexpr char kBusyRefusal[] = "Another IMAP command is still running on this connection.";

} // namespace

// Besides refusing a second concurrent command, this restarts the receive budget, so each
// command's bounds are counted from the moment it starts.
ImapSession::Core::Busy::Busy(Core &session) : OneCommandAtATime(session._busy, kBusyRefusal)
{
    session._budget.restart();
}

// The parser and the budget get the same ResponseLimits; the system clock is used when no clock is
// given.
ImapSession::Core::Core(SessionOptions options)
    : _options(std::move(options)), _clock(_options.clock ? *_options.clock : Clock::system()),
      _parser(_options.limits), _trace(_options.traceBytes), _budget(_options.limits)
{
}

// Aborting here is what makes a still-pending command fail with Closed.
ImapSession::Core::~Core()
{
    if (_socket)
        _socket->abort();
}

void ImapSession::Core::requireNoCommand() const
{
    // Uses the same refusal text as Busy, so both refusals read alike.
    if (_busy)
        throw StateError(QString::fromUtf8(kBusyRefusal));
}

bool ImapSession::Core::isConnected() const
{
    // A socket that has closed on its own counts as disconnected even while `_state` still names a
    // live state.
    return _socket && _state != State::Disconnected && _state != State::Closed
           && _socket->state() != net::LineSocket::State::Closed;
}

bool ImapSession::Core::isEncrypted() const { return _socket && _socket->isEncrypted(); }

std::chrono::milliseconds ImapSession::Core::responseTimeout(const CommandOptions &options) const
{
    return options.responseTimeout.value_or(_options.responseTimeout);
}

std::chrono::milliseconds ImapSession::Core::writeTimeout(const CommandOptions &options) const
{
    return options.writeTimeout.value_or(_options.writeTimeout);
}

// The counter is incremented before formatting: with the counter at 41 the tag is "A0042".
// rightJustified pads but never truncates, so the 10000th tag is "A10000".
QByteArray ImapSession::Core::nextTag() { return 'A' + QByteArray::number(++_tagCounter).rightJustified(4, '0'); }

// LITERAL+ allows non-synchronising literals of any size, so it wins over LITERAL-; without
// either, every literal waits for the server's "+".
LiteralMode ImapSession::Core::literalMode() const
{
    if (hasCapability(u"LITERAL+"))
        return LiteralMode::NonSync;
    if (hasCapability(u"LITERAL-"))
        return LiteralMode::NonSyncSmall;
    return LiteralMode::Synchronizing;
}

void ImapSession::Core::adoptCapabilities(const ResponseCode &code)
{
    // Codes other than CAPABILITY leave the known list as it is.
    if (code.name == QLatin1String("CAPABILITY"))
        _capabilities = code.capabilities();
}

void ImapSession::Core::adoptSignInCapabilities(const ResponseCode &code)
{
    adoptCapabilities(code);
    // Set to false when the sign-in OK carried no CAPABILITY code, so the flag always reflects the
    // most recent sign-in.
    _capabilitiesFromSignIn = code.name == QLatin1String("CAPABILITY");
}

void ImapSession::Core::close()
{
    if (_socket)
        _socket->abort();
    // Calling close again is harmless: the trace records the close only when the state moves from
    // a live one to Closed.
    if (_state != State::Closed && _state != State::Disconnected)
        _trace.closed();
    _state = State::Closed;
    // No IDLE tag or queued event survives a close.
    _idleTag.clear();
    _idleEvents.clear();
}

void ImapSession::Core::requireState(std::initializer_list<State> allowed, const char *command, Clear clear) const
{
    // On a closed or never-connected session this is a NetError of kind Closed, not a StateError.
    if (_state == State::Closed || _state == State::Disconnected || !_socket)
        throw net::closedFailure(NetStage::Command);
    if (std::find(allowed.begin(), allowed.end(), _state) == allowed.end())
        throw StateError(QStringLiteral("The IMAP command %1 is not allowed in this state.").arg(QLatin1String(command)));
    // There is no plaintext mode: before TLS only what leads to TLS goes out.
    if (clear == Clear::Refused && !isEncrypted())
        throw StateError(QStringLiteral("The connection to the mail server is not encrypted."));
}

void ImapSession::Core::failTagged(const StatusResponse &status, const QByteArray &command, const QString &detail)
{
    // Only the command fails: the connection and `_state` stay as they were.
    throw ImapProtocolError(status.kind, status.fullText, status.code.name, QString::fromLatin1(command), detail);
}

void ImapSession::Core::absorb(ImapResponse &response, const QByteArray &command)
{
    const bool idling = !_idleTag.isEmpty();
    if (auto *caps = std::get_if<CapabilityResponse>(&response)) {
        _capabilities = caps->capabilities;
    } else if (auto *status = std::get_if<StatusResponse>(&response)) {
        if (status->kind == StatusKind::Bye) {
            // The BYE is copied before close() runs, and the copy is what goes into the thrown
            // error.
            const StatusResponse bye = *status;
            close();
            throw ImapProtocolError(StatusKind::Bye, bye.fullText, bye.code.name, QString::fromLatin1(command));
        }
        adoptCapabilities(status->code);
    } else if (const auto *exists = std::get_if<ExistsResponse>(&response)) {
        // The event carries the new count and the previous one; with `_exists` at 10 and "* 12
        // EXISTS" it is {Exists, 12, 10}.
        if (idling)
            _idleEvents.push_back({IdleEvent::Kind::Exists, exists->count, _exists});
        _exists = exists->count;
    } else if (const auto *expunge = std::get_if<ExpungeResponse>(&response)) {
        // Guarded so that an EXPUNGE beyond the known count does not wrap the unsigned counter
        // below zero.
        if (_exists > 0)
            --_exists;
        if (idling)
            _idleEvents.push_back({IdleEvent::Kind::Expunge, expunge->sequence, 0});
    } else if (const auto *recent = std::get_if<RecentResponse>(&response)) {
        if (idling)
            _idleEvents.push_back({IdleEvent::Kind::Recent, recent->count, 0});
    } else if (const auto *fetch = std::get_if<FetchResponse>(&response)) {
        // During IDLE, only a FETCH that carries flags becomes an event, keyed by its sequence
        // number.
        if (idling && fetch->record.flags)
            _idleEvents.push_back({IdleEvent::Kind::Flags, fetch->record.sequence, 0});
    }
}

QCoro::Task<void> ImapSession::Core::write(QByteArray bytes, std::chrono::milliseconds idle, NetStage stage)
{
    try {
        co_await _socket->write(std::move(bytes), net::TransferPace{idle, _options.minBytesPerSecond});
    } catch (const NetError &e) {
        close();
        // Rethrown with the caller's stage (Command, SignIn, Tls, ...) so the error names the step
        // that failed.
        throw NetError(e.kind(), stage, e.message());
    }
}

net::TransferDeadline ImapSession::Core::readDeadline(std::chrono::milliseconds idle) const
{
    // The deadline starts now on the session's clock and grows with the bytes moved, at
    // `minBytesPerSecond`.
    return net::TransferDeadline(net::TransferPace{idle, _options.minBytesPerSecond}, _clock.monotonicMs());
}

// The returned pointer refers to the parser's storage and is valid only until the parser is next
// used. Null means more bytes are needed.
ImapResponse *ImapSession::Core::bufferedResponse()
{
    switch (_parser.next()) {
    case ResponseParser::Status::Response:
        try {
            // The budget is charged with the raw size before the response is traced or handed on;
            // going over it closes the connection.
            _budget.charge(_parser.response(), _parser.raw().size());
        } catch (const ImapFormatError &) {
            close();
            throw;
        }
        _trace.server(_parser.raw());
        return &_parser.response();
    case ResponseParser::Status::Malformed: {
        const QString reason = _parser.error();
        close();
        throw ImapFormatError(reason);
    }
    case ResponseParser::Status::NeedMore:
        break;
    }
    return nullptr;
}

QCoro::Task<QByteArray> ImapSession::Core::readSome(std::chrono::milliseconds timeout, NetStage stage)
{
    try {
        co_return co_await _socket->readSome(kReadChunk, timeout);
    } catch (const NetError &e) {
        close();
        throw NetError(e.kind(), stage, e.message());
    }
}

QCoro::Task<void> ImapSession::Core::receive(net::TransferDeadline &deadline, NetStage stage)
{
    const std::chrono::milliseconds left = deadline.left(_clock.monotonicMs());
    // An expired deadline fails before a read starts, so a read never waits with zero or negative
    // time.
    if (left.count() <= 0) {
        close();
        throw net::timeoutFailure(stage);
    }
    const QByteArray bytes = co_await readSome(left, stage);
    // Reporting progress lets a large answer that keeps arriving at the minimum rate extend its
    // own deadline.
    deadline.progressed(_clock.monotonicMs(), bytes.size());
    _parser.feed(bytes);
}

QCoro::Task<ImapResponse> ImapSession::Core::nextResponse(net::TransferDeadline &deadline, NetStage stage)
{
    for (;;) {
        if (ImapResponse *response = bufferedResponse())
            co_return std::move(*response);
        co_await receive(deadline, stage);
    }
}

QCoro::Task<StatusResponse> ImapSession::Core::execute(ImapCommand command, CommandOptions options, Collector collect,
                                                 NetStage stage)
{
    Busy busy(*this);
    const QByteArray tag = nextTag();
    // The command is split at its literals; every part except the last ends where a synchronising
    // literal must wait for "+".
    const QList<ImapCommand::Write> writes = command.render(tag, literalMode());
    // With a log text, only that redacted line is traced and the raw bytes never are, which keeps
    // credentials out of the trace.
    if (command.logText())
        _trace.clientRedacted(QString::fromLatin1(tag) + QLatin1Char(' ') + *command.logText());
    for (const ImapCommand::Write &part : writes) {
        if (!command.logText())
            _trace.client(part.bytes);
        co_await write(part.bytes, writeTimeout(options), stage);
        if (!part.awaitContinuation)
            break;
        // A synchronising literal: the server's "+" comes first, or the
        // tagged answer that refuses the command.
        net::TransferDeadline continuation = readDeadline(responseTimeout(options));
        for (;;) {
            ImapResponse response = co_await nextResponse(continuation, stage);
            if (std::holds_alternative<ContinuationRequest>(response))
                break;
            // A tagged answer before "+" means the server refused: NO or BAD fail the command
            // normally, but an OK leaves the literal unsent and the stream out of step, so the
            // connection closes.
            if (auto *status = std::get_if<StatusResponse>(&response); status && status->tag == tag) {
                if (status->kind != StatusKind::Ok)
                    failTagged(*status, command.name());
                close();
                throw ImapFormatError(QStringLiteral("command completed before its literal was sent"));
            }
            absorb(response, command.name());
            collectInto(collect, response);
        }
    }
    // The response deadline starts after the last write, not when the command began.
    net::TransferDeadline answer = readDeadline(responseTimeout(options));
    for (;;) {
        // Every response already received is handled in place, without a
        // suspension or a move per response; only an empty buffer waits.
        ImapResponse *buffered = bufferedResponse();
        if (!buffered) {
            co_await receive(answer, stage);
            continue;
        }
        ImapResponse &response = *buffered;
        if (auto *status = std::get_if<StatusResponse>(&response); status && status->isTagged()) {
            // Only one command is outstanding at a time, so a different tag means the stream
            // cannot be trusted.
            if (status->tag != tag) {
                close();
                throw ImapFormatError(QStringLiteral("tagged response for another command"));
            }
            if (status->kind != StatusKind::Ok)
                failTagged(*status, command.name());
            co_return std::move(*status);
        }
        // Every literal has been sent by now, so a "+" here cannot belong to this command.
        if (std::holds_alternative<ContinuationRequest>(response)) {
            close();
            throw ImapFormatError(QStringLiteral("unexpected continuation request"));
        }
        absorb(response, command.name());
        collectInto(collect, response);
    }
}

void ImapSession::Core::collectInto(const Collector &collect, ImapResponse &response)
{
    if (!collect)
        return;
    try {
        collect(response);
    } catch (const ImapFormatError &) {
        // The rest of the answer is still on its way: the connection cannot
        // serve another command.
        close();
        throw;
    }
}

QCoro::Task<void> ImapSession::Core::connect(QString host, quint16 port, bool implicitTls)
{
    // A session connects once: after a close, `_socket` is still set, so reconnecting is refused.
    if (_state != State::Disconnected || _socket)
        throw StateError(QStringLiteral("This IMAP session has already been used."));
    Busy busy(*this);
    _host = host;
    _socket = std::make_unique<net::LineSocket>(_options.tls);
    // One deadline for TCP, TLS and the greeting: a pace without a rate.
    net::TransferDeadline greeting(net::TransferPace{_options.connectTimeout, 0}, _clock.monotonicMs());
    try {
        co_await _socket->connect(host, port, implicitTls, _options.connectTimeout);
    } catch (const NetError &) {
        close();
        throw; // its stage is Connect or Tls already
    }
    _state = State::NotAuthenticated; // provisional, so that a failure below traces the close
    const ImapResponse greeted = co_await nextResponse(greeting, NetStage::Greeting);
    const auto *status = std::get_if<StatusResponse>(&greeted);
    if (!status || status->isTagged()) {
        close();
        throw ImapFormatError(QStringLiteral("the greeting is not an untagged status"));
    }
    switch (status->kind) {
    case StatusKind::Ok:
        _state = State::NotAuthenticated;
        break;
    case StatusKind::Preauth:
        _state = State::Authenticated;
        break;
    // NO, BAD or BYE as greeting: the server refused the connection, and the error carries no
    // command name.
    default: {
        const StatusResponse refused = *status;
        close();
        throw ImapProtocolError(refused.kind, refused.fullText, refused.code.name, QString());
    }
    }
    adoptCapabilities(status->code);
}

QCoro::Task<void> ImapSession::Core::startTls()
{
    requireState({State::NotAuthenticated}, "STARTTLS", Clear::Allowed);
    if (isEncrypted())
        throw StateError(QStringLiteral("This IMAP connection is already encrypted."));
    // STARTTLS is itself sent in the clear; its failures are reported under the Tls stage.
    co_await execute(commands::startTls(), {}, {}, NetStage::Tls);
    // Nothing received before the handshake may be read after it, and no
    // capability learnt in the clear may be trusted (RFC 9051 §6.2.1).
    _parser.reset();
    _capabilities.clear();
    try {
        // Capabilities stay empty after the handshake until the caller asks for them again.
        co_await _socket->startTls(_options.connectTimeout);
    } catch (const NetError &) {
        close();
        throw;
    }
}

QCoro::Task<void> ImapSession::Core::capability(CommandOptions options)
{
    requireState({State::NotAuthenticated, State::Authenticated, State::Selected}, "CAPABILITY", Clear::Allowed);
    const StatusResponse done = co_await execute(commands::capability(), options, {});
    adoptCapabilities(done.code);
}

QCoro::Task<void> ImapSession::Core::noop(CommandOptions options)
{
    requireState({State::NotAuthenticated, State::Authenticated, State::Selected}, "NOOP", Clear::Allowed);
    co_await execute(commands::noop(), options, {});
}

QCoro::Task<void> ImapSession::Core::login(QString user, QString password, CommandOptions options)
{
    // Built first so that bad characters raise ArgumentError even in a wrong state, before
    // anything is written.
    ImapCommand command = commands::login(user, password); // refuses CR, LF, NUL first
    requireState({State::NotAuthenticated}, "LOGIN");
    const StatusResponse done = co_await execute(std::move(command), options, {}, NetStage::SignIn);
    adoptSignInCapabilities(done.code);
    // Reached only on a tagged OK, because execute throws on NO or BAD.
    _state = State::Authenticated;
}

QCoro::Task<StatusResponse> ImapSession::Core::authenticate(ContinuationCommand command)
{
    // The first line must not be empty, and no line may contain CR, LF or NUL; all of this is
    // checked before any byte is sent.
    if (command.lines.isEmpty() || command.lines.front().isEmpty()
        || std::any_of(command.lines.begin(), command.lines.end(), hasLineBreakOrNul))
        throw ArgumentError(QStringLiteral("The mail credentials contain invalid characters."));
    requireState({State::NotAuthenticated}, "AUTHENTICATE");
    Busy busy(*this);
    const QByteArray tag = nextTag();
    const QByteArray name = "AUTHENTICATE";
    _trace.clientRedacted(QString::fromLatin1(tag) + QLatin1Char(' ') + command.logText);
    // Written directly instead of through ImapCommand: these lines never carry literals.
    co_await write(tag + ' ' + command.lines.front() + "\r\n", writeTimeout(command.options), NetStage::SignIn);
    qsizetype next = 1;
    QByteArray challenge;
    for (;;) {
        // Each round trip gets a fresh response deadline.
        net::TransferDeadline answer = readDeadline(responseTimeout(command.options));
        ImapResponse response = co_await nextResponse(answer, NetStage::SignIn);
        if (auto *request = std::get_if<ContinuationRequest>(&response)) {
            // Only the latest challenge is kept, for the detail of a failure.
            challenge = request->text;
            // More challenges than lines: "*" cancels (RFC 9051 §6.2.2).
            const QByteArray answer = next < command.lines.size() ? command.lines.at(next++) : QByteArray("*");
            _trace.clientRedacted(QStringLiteral("(redacted)"));
            co_await write(answer + "\r\n", writeTimeout(command.options), NetStage::SignIn);
            continue;
        }
        if (auto *status = std::get_if<StatusResponse>(&response); status && status->isTagged()) {
            if (status->tag != tag) {
                close();
                throw ImapFormatError(QStringLiteral("tagged response for another command"));
            }
            if (status->kind != StatusKind::Ok)
                failTagged(*status, name, challengeDetail(challenge));
            adoptSignInCapabilities(status->code);
            _state = State::Authenticated;
            co_return std::move(*status);
        }
        // Untagged data during authentication is only absorbed; there is no collector here.
        absorb(response, name);
    }
}

ContinuationCommand ImapSession::Core::saslCommand(const QByteArray &mechanism, const QByteArray &response,
                                             const QByteArray &last, const QString &logText,
                                             CommandOptions options) const
{
    ContinuationCommand command;
    command.logText = logText;
    command.options = options;
    // With SASL-IR the initial response rides on the command line, so the server needs one "+"
    // fewer.
    if (hasCapability(u"SASL-IR"))
        command.lines = {"AUTHENTICATE " + mechanism + ' ' + response, last};
    else
        command.lines = {"AUTHENTICATE " + mechanism, response, last};
    return command;
}

QCoro::Task<void> ImapSession::Core::authenticateXOAuth2(QString user, QString token, CommandOptions options)
{
    // An empty user or token is refused like a control character, before any command is built.
    if (user.isEmpty() || token.isEmpty() || hasControlCharacter(user) || hasControlCharacter(token))
        throw ArgumentError(QStringLiteral("The mail credentials contain invalid characters."));
    // The empty last line answers the server's error challenge; the server
    // then ends the command with NO.
    ContinuationCommand command = saslCommand("XOAUTH2", xoauth2Response(user, token), QByteArray(),
                                              QStringLiteral("AUTHENTICATE XOAUTH2 (redacted)"), options);
    co_await authenticate(std::move(command));
}

} // namespace veltrano::imap
