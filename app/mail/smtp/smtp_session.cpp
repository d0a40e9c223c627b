/*
 * Runs the SMTP exchanges of a session core over a LineSocket. Each public coroutine checks the
 * state, takes the busy flag and sets a deadline from the chosen clock. It then sends lines
 * through writeLine and gets whole replies from readReply, whose parser joins multi-line answers.
 * Any exception inside an exchange's try block closes the session before it is rethrown. EHLO
 * replies refresh the extension list that the STARTTLS, SMTPUTF8 and 8BITMIME decisions read. Read
 * and write failures are rethrown under the step's network stage.
 */
#include "mail/smtp/smtp_session_core.h"

#include "core/async/one_command_at_a_time.h"
#include "core/errors.h"
#include "core/net/socket_failure.h"
#include "core/white_space.h"
#include "mail/smtp/smtp_data.h"

#include <QRegularExpression>

#include <algorithm>

namespace veltrano::smtp {

using net::NetError;
using net::NetStage;
using std::chrono::milliseconds;

namespace {

// RFC 5321 section 4.2.3 / 4.3.2: the replies each step needs.
constexpr int kServiceReady = 220;
constexpr int kStartMailInput = 354;

// A socket failure while reading or writing belongs to the step that was
// running; connect and TLS failures already name theirs.
[[noreturn]] void rethrowInStage(const NetError &error, NetStage stage)
{
    // A read time-out during AUTH, for example, is rethrown as a SignIn failure, while connect and
    // TLS errors keep the stage they already carry.
    if (error.stage() == NetStage::Read || error.stage() == NetStage::Write)
        throw NetError(error.kind(), stage, error.message());
    throw error;
}

bool hasLineBreak(QByteArrayView bytes) { return bytes.contains('\r') || bytes.contains('\n'); }

// An envelope address as it goes between "<" and ">". Refuses what could
// change the command's meaning; the server judges the rest.
QByteArray envelopePath(const QString &address, bool &international)
{
    // An empty address, or one with a control character or an angle bracket, could close the path
    // early or split the command line, so it is refused before anything is sent.
    const bool refused = address.isEmpty() || std::any_of(address.begin(), address.end(), [](QChar c) {
                             return isAsciiControl(c.unicode()) || c == QLatin1Char('<') || c == QLatin1Char('>');
                         });
    if (refused)
        throw ArgumentError(QStringLiteral("A mail address cannot be used for sending."));
    // The flag is set but never cleared, so a single non-ASCII address among the sender and
    // recipients is enough to require SMTPUTF8.
    if (std::any_of(address.begin(), address.end(), [](QChar c) { return c.unicode() > 0x7f; }))
        international = true;
    return address.toUtf8();
}

bool hasEightBit(QByteArrayView bytes)
{
    // The cast matters because char may be signed, and then bytes above 0x7f would compare as
    // negative.
    return std::any_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7f; });
}

// The first word of an extension line (RFC 5321 section 4.1.1.1: ehlo-keyword).
QStringView keywordOf(const QString &line)
{
    // "AUTH PLAIN LOGIN" yields "AUTH", and a line without a space such as "8BITMIME" is its own
    // keyword.
    const qsizetype space = line.indexOf(QLatin1Char(' '));
    return space < 0 ? QStringView(line) : QStringView(line).first(space);
}

} // namespace

class SmtpSession::Core::Busy : public OneCommandAtATime {
public:
    // The flag is held for as long as a Busy lives, so a second command started meanwhile fails
    // with this message.
    explicit Busy(Core &session) : OneCommandAtATime(session._busy, "Another SMTP command is still running.") {}
};

// _options is declared before _clock, so it is already built when the clock is chosen from it.
SmtpSession::Core::Core(SmtpSessionOptions options)
    : _options(std::move(options)), _clock(_options.clock ? *_options.clock : Clock::system()),
      _parser(_options.limits), _trace(_options.traceBytes)
{
    // RFC 5321 section 4.1.1.1: EHLO takes a domain.
    static const QRegularExpression domain(QStringLiteral("^[A-Za-z0-9](?:[A-Za-z0-9.-]{0,251}[A-Za-z0-9])?$"));
    // The name must start and end with a letter or digit and be at most 253 characters long:
    // "veltrano.local" passes, while "my host" or "-x" throws.
    if (!domain.match(_options.clientName).hasMatch())
        throw ArgumentError(QStringLiteral("The SMTP client name must be a host name."));
}

SmtpSession::Core::~Core()
{
    // The socket is aborted with no QUIT sent.
    if (_socket)
        _socket->abort();
}

bool SmtpSession::Core::isEncrypted() const { return _socket && _socket->isEncrypted(); }

bool SmtpSession::Core::hasExtension(QStringView keyword) const
{
    return std::any_of(_extensions.begin(), _extensions.end(), [keyword](const QString &line) {
        // Only the whole first word is compared, ignoring case: "starttls" matches u"STARTTLS",
        // but "STARTTLSX" does not.
        return keywordOf(line).compare(keyword, Qt::CaseInsensitive) == 0;
    });
}

QStringList SmtpSession::Core::authMechanisms() const
{
    QStringList mechanisms;
    for (const QString &line : _extensions) {
        // Lines such as "AUTH=LOGIN" are skipped. "AUTH plain LOGIN" followed by "AUTH PLAIN
        // XOAUTH2" yields PLAIN, LOGIN, XOAUTH2.
        if (!line.startsWith(QLatin1String("AUTH "), Qt::CaseInsensitive))
            continue;
        const QStringList words = line.mid(5).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (const QString &word : words) {
            const QString mechanism = word.toUpper();
            if (!mechanisms.contains(mechanism))
                mechanisms.append(mechanism);
        }
    }
    return mechanisms;
}

// The deadline is an absolute monotonic time, and left() clamps it at zero, so a passed deadline
// gives a zero time-out rather than a negative one.
std::int64_t SmtpSession::Core::deadlineAfter(milliseconds timeout) const { return _clock.monotonicMs() + timeout.count(); }

milliseconds SmtpSession::Core::left(std::int64_t deadline) const
{
    return milliseconds(std::max<std::int64_t>(0, deadline - _clock.monotonicMs()));
}

void SmtpSession::Core::requireState(std::initializer_list<State> allowed, const char *operation) const
{
    // Closed is checked first, so any call after close fails as a closed connection rather than
    // with a StateError.
    if (_state == State::Closed)
        throw net::closedFailure(NetStage::Command);
    if (std::find(allowed.begin(), allowed.end(), _state) == allowed.end())
        throw StateError(QStringLiteral("%1 cannot run in the session's current state.").arg(QLatin1String(operation)));
}

void SmtpSession::Core::requireEncrypted()
{
    if (isEncrypted())
        return;
    // Closing first keeps the plain connection from being used again.
    close();
    throw SmtpNotEncrypted();
}

void SmtpSession::Core::close()
{
    // The guard makes a second close skip the abort and trace nothing more.
    if (_socket && _state != State::Closed) {
        _socket->abort();
        _trace.closed();
        // Kept (closed) so a pending operation's frame still finds it.
    }
    _state = State::Closed;
    // This drops any half-read reply.
    _parser.reset();
}

QCoro::Task<SmtpReply> SmtpSession::Core::readReply(std::int64_t deadline, NetStage stage)
{
    for (;;) {
        QByteArray line;
        try {
            // Each line is bounded by maxLineBytes and fed to the parser. The loop ends when a
            // reply is whole, and SmtpFormatError passes through.
            line = co_await _socket->readLine(left(deadline), _parser.limits().maxLineBytes);
        } catch (const NetError &error) {
            rethrowInStage(error, stage);
        }
        // The line is traced before it is parsed, so a malformed line still shows in the trace.
        _trace.server(line);
        if (std::optional<SmtpReply> reply = _parser.addLine(line))
            co_return std::move(*reply);
    }
}

QCoro::Task<void> SmtpSession::Core::writeBytes(QByteArray bytes, net::TransferPace pace, NetStage stage)
{
    try {
        co_await _socket->write(std::move(bytes), pace);
    } catch (const NetError &error) {
        rethrowInStage(error, stage);
    }
}

QCoro::Task<void> SmtpSession::Core::writeLine(QByteArray line, std::int64_t deadline, NetStage stage,
                                         std::optional<QString> redacted)
{
    // A line break inside a command would start a command of its own.
    if (hasLineBreak(line))
        throw ArgumentError(QStringLiteral("An SMTP command cannot hold a line break."));
    QByteArray bytes = line + "\r\n";
    if (redacted)
        _trace.clientRedacted(*redacted);
    else
        _trace.client(bytes);
    // A command line is small: the stage's deadline bounds it as a whole.
    co_await writeBytes(std::move(bytes), net::TransferPace{left(deadline), 0}, stage);
}

QCoro::Task<SmtpReply> SmtpSession::Core::simpleCommand(QByteArray line, const char *name, SmtpStage stage,
                                                  NetStage netStage, std::int64_t deadline, int low, int high)
{
    // The write and the read share the caller's deadline.
    co_await writeLine(std::move(line), deadline, netStage);
    SmtpReply reply = co_await readReply(deadline, netStage);
    // MAIL FROM with [200, 299] accepts 250 and fails on 550, keeping the reply.
    if (reply.code < low || reply.code > high)
        throw SmtpReplyError(stage, QLatin1String(name), std::move(reply));
    co_return reply;
}

QCoro::Task<void> SmtpSession::Core::ehloExchange(SmtpStage stage, NetStage netStage, std::int64_t deadline)
{
    QByteArray line = "EHLO " + _options.clientName.toLatin1();
    const SmtpReply reply = co_await simpleCommand(std::move(line), "EHLO", stage, netStage, deadline, 200, 299);
    // The first line of the reply is the greeting text, so the extensions are the lines after it.
    // A one-line reply leaves an empty list.
    _extensions = reply.lines.mid(1);
    _state = State::Ready;
}

QCoro::Task<void> SmtpSession::Core::connect(QString host, quint16 port, bool implicitTls)
{
    requireState({State::Disconnected}, "connect");
    Busy busy(*this);
    // The host is recorded before connecting, so it is set even when the connection fails.
    _host = host;
    // One deadline covers TCP, the implicit TLS handshake and the greeting.
    const std::int64_t deadline = deadlineAfter(_options.stageTimeout);
    try {
        _socket = std::make_unique<net::LineSocket>(_options.tls);
        const milliseconds timeout = left(deadline);
        co_await _socket->connect(std::move(host), port, implicitTls, timeout);
        SmtpReply greeting = co_await readReply(deadline, NetStage::Greeting);
        // Only 220 is accepted, so a 554 refusal becomes a failure on "greeting".
        if (greeting.code != kServiceReady)
            throw SmtpReplyError(SmtpStage::Connect, QStringLiteral("greeting"), std::move(greeting));
        _state = State::Greeted;
    } catch (...) {
        close();
        throw;
    }
}

QCoro::Task<void> SmtpSession::Core::ehlo()
{
    requireState({State::Greeted, State::Ready}, "EHLO");
    Busy busy(*this);
    try {
        co_await ehloExchange(SmtpStage::Ehlo, NetStage::Command, deadlineAfter(_options.stageTimeout));
    } catch (...) {
        close();
        throw;
    }
}

QCoro::Task<void> SmtpSession::Core::startTls()
{
    requireState({State::Ready}, "STARTTLS");
    // This check sits outside the try block, so it throws without closing.
    if (isEncrypted())
        throw StateError(QStringLiteral("The connection is already encrypted."));
    Busy busy(*this);
    // Without a STARTTLS offer the connection is plain, so requireEncrypted closes it and throws
    // SmtpNotEncrypted before STARTTLS is written.
    if (!hasExtension(u"STARTTLS"))
        requireEncrypted();
    const std::int64_t deadline = deadlineAfter(_options.stageTimeout);
    try {
        QByteArray starttls = "STARTTLS";
        co_await simpleCommand(std::move(starttls), "STARTTLS", SmtpStage::StartTls, NetStage::Tls, deadline,
                               kServiceReady, kServiceReady);
        // What the server said before TLS cannot be trusted (RFC 3207
        // section 4.2); the socket drops unread bytes itself.
        _extensions.clear();
        // The session counts as Greeted until the second EHLO succeeds, matching the cleared
        // extension list.
        _state = State::Greeted;
        co_await _socket->startTls(left(deadline));
        // The handshake and the second EHLO use the same deadline as the STARTTLS command.
        co_await ehloExchange(SmtpStage::StartTls, NetStage::Tls, deadline);
    } catch (...) {
        close();
        throw;
    }
}

QCoro::Task<void> SmtpSession::Core::authenticate(SmtpCommand &command)
{
    requireState({State::Ready}, "AUTH");
    Busy busy(*this);
    requireEncrypted();
    const std::int64_t deadline = deadlineAfter(_options.stageTimeout);
    try {
        QByteArray first = command.command();
        std::optional<QString> redacted = command.redactedText();
        // The trace gets the command's redacted text in place of the first line.
        co_await writeLine(std::move(first), deadline, NetStage::SignIn, std::move(redacted));
        for (;;) {
            SmtpReply reply = co_await readReply(deadline, NetStage::SignIn);
            std::optional<QByteArray> answer;
            // The command decides whether the reply ends the exchange. If it does not, it may give
            // an answer: a 334 challenge gets an answer line, and when no answer comes the reply
            // is final, so 235 leads to Authenticated and 535 to an SmtpReplyError.
            if (!command.isCommandDone(reply))
                answer = command.nextCommand(reply);
            if (!answer) {
                if (!reply.isPositive())
                    throw SmtpReplyError(SmtpStage::Authenticate, command.name(), std::move(reply));
                _state = State::Authenticated;
                co_return;
            }
            // Every continuation answer is traced as "(redacted)".
            std::optional<QString> hidden = QStringLiteral("(redacted)");
            co_await writeLine(std::move(*answer), deadline, NetStage::SignIn, std::move(hidden));
        }
    } catch (...) {
        close();
        throw;
    }
}

QCoro::Task<void> SmtpSession::Core::sendMail(QString from, QStringList recipients, QByteArray message)
{
    requireState({State::Ready, State::Authenticated}, "MAIL");
    // These checks come before Busy and the try block. They send nothing and leave the session
    // open.
    if (recipients.isEmpty())
        throw ArgumentError(QStringLiteral("A message needs at least one recipient."));
    bool international = false;
    QByteArray mail = "MAIL FROM:<" + envelopePath(from, international) + ">";
    QList<QByteArray> rcpts;
    for (const QString &recipient : recipients)
        rcpts.append("RCPT TO:<" + envelopePath(recipient, international) + ">");
    // RFC 6531: addresses beyond ASCII need the server's SMTPUTF8.
    if (international && !hasExtension(u"SMTPUTF8"))
        throw ArgumentError(QStringLiteral("This mail server cannot send to international addresses."));
    // RFC 6152: 8-bit content is declared, and goes only to a server that
    // takes it; a server without 8BITMIME may mangle or bounce it.
    if (hasEightBit(message)) {
        if (!hasExtension(u"8BITMIME"))
            throw ArgumentError(QStringLiteral("This mail server cannot take a message with 8-bit text."));
        // A message holding a byte such as 0xC3 gets "MAIL FROM:<a@b> BODY=8BITMIME".
        mail += " BODY=8BITMIME";
    }
    if (international)
        mail += " SMTPUTF8";

    Busy busy(*this);
    // This comes after the refusals above, so a plain connection is closed only once the call is
    // otherwise valid.
    requireEncrypted();
    try {
        // Each envelope command gets a fresh stage deadline, unlike STARTTLS and AUTH, which share
        // one.
        co_await simpleCommand(std::move(mail), "MAIL FROM", SmtpStage::Send, NetStage::Command,
                               deadlineAfter(_options.stageTimeout), 200, 299);
        for (QByteArray &rcpt : rcpts)
            co_await simpleCommand(std::move(rcpt), "RCPT TO", SmtpStage::Send, NetStage::Command,
                                   deadlineAfter(_options.stageTimeout), 200, 299);
        QByteArray data = "DATA";
        co_await simpleCommand(std::move(data), "DATA", SmtpStage::Send, NetStage::Command,
                               deadlineAfter(_options.stageTimeout), kStartMailInput, kStartMailInput);
        const QByteArray block = smtpDataBlock(message);
        message = QByteArray(); // the framed copy is the one that matters now
        _trace.client(block);
        // The data time-out limits time without progress, and minBytesPerSecond limits the average
        // rate, so the total time grows with the message.
        co_await writeBytes(block, net::TransferPace{_options.dataTimeout, _options.minBytesPerSecond}, NetStage::Command);
        // The final reply's deadline starts only after the write has finished.
        SmtpReply finalReply = co_await readReply(deadlineAfter(_options.dataTimeout), NetStage::Command);
        if (!finalReply.isPositive())
            throw SmtpReplyError(SmtpStage::Send, QStringLiteral("end of data"), std::move(finalReply));
    } catch (...) {
        close();
        throw;
    }
}

} // namespace veltrano::smtp
