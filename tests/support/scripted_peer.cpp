/*
 * Runs a fake network peer driven by text scripts. Each accepted connection takes the next parsed
 * script and walks its steps: it compares client lines with C: steps, writes S: and R: bytes,
 * starts TLS, pauses until proceed(), closes, streams REPEAT copies under flow control, swallows
 * SKIP bytes and throttles reads with PACE. parse() turns text into Steps and collects syntax
 * errors, which become mismatches at once. Impl::advance() drives every connection and is
 * re-entered from socket signals, the pace timer and proceed(), stopping whenever a step must
 * wait. Each step taken goes into the transcript, and any deviation aborts that connection and is
 * kept in mismatches.
 */
#include "support/scripted_peer.h"

#include "support/async_test.h"

#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

namespace veltrano::test {

namespace {

struct Step {
    enum class Kind { Expect, Send, Tls, Wait, Close, Repeat, Skip, Pace };
    Kind kind;
    QByteArray bytes; // Expect: the line with CRLF; Send, Repeat: what to write
    qint64 count = 0; // Repeat: copies; Skip: bytes; Pace: bytes per interval
    int intervalMs = 0; // Pace
};

// The most a REPEAT keeps queued in the socket ahead of the client.
constexpr qint64 kRepeatAhead = 1024 * 1024;
// Socket buffers of a paced peer: small, so a client that writes faster
// than the peer reads soon meets TCP flow control.
constexpr int kPacedSocketBuffer = 64 * 1024;

struct Script {
    std::vector<Step> steps;
    QStringList errors;
};

// -1 marks a non-hex character, so unescape() can reject a short or bad \x escape.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes the escapes of an R: line; returns false on a malformed one.
bool unescape(const QByteArray &text, QByteArray &out)
{
    // Plain bytes are copied through; after a backslash exactly one of r, n, t, backslash or x
    // with two hex digits must follow. A trailing lone backslash or any other letter makes the
    // whole line malformed; e.g. ab\r\n gives the four bytes a, b, CR, LF.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i >= text.size())
            return false;
        switch (text[i]) {
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case '\\': out += '\\'; break;
        case 'x': {
            // Each index is checked before its digit is read, so a \x near the end of the text
            // yields -1 and fails, rather than reading past the text.
            const int high = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
            const int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
            if (high < 0 || low < 0)
                return false;
            out += char(high * 16 + low);
            // Skips both digits; the loop's ++i then steps past the second one.
            i += 2;
            break;
        }
        default:
            return false;
        }
    }
    return true;
}

// Directives take "C: text" (one space after the colon) or "C:" alone.
bool directive(const QString &line, QLatin1String name, QString &text)
{
    // The name must be followed by nothing or by a space, so "C:x" and "SKIPPY" do not match and
    // "C:" alone yields empty text. Only the first space is dropped; any further spaces stay in
    // the text.
    if (!line.startsWith(name))
        return false;
    const QString rest = line.mid(name.size());
    if (rest.isEmpty() || rest.startsWith(QLatin1Char(' '))) {
        text = rest.mid(1);
        return true;
    }
    return false;
}

// "S: text" or "R: bytes" as the bytes they send; false when malformed.
bool sentBytes(const QString &line, QByteArray &out)
{
    QString text;
    if (directive(line, QLatin1String("S:"), text)) {
        // S: text goes out as UTF-8 with CRLF appended, while R: bytes go out exactly as
        // unescaped, with no line ending added.
        out = text.toUtf8() + "\r\n";
        return true;
    }
    return directive(line, QLatin1String("R:"), text) && unescape(text.toUtf8(), out);
}

// A whole number of at least `least` at the front of `text`, or -1.
qint64 leadingNumber(QString &text, qint64 least)
{
    // Consumes the first space-separated word of text even when it is not a number, leaving what
    // follows the space; e.g. "3 S: hi" gives 3 and leaves "S: hi". A non-number or a value below
    // least gives -1.
    const qsizetype space = text.indexOf(QLatin1Char(' '));
    bool ok = false;
    const qint64 n = text.left(space < 0 ? text.size() : space).toLongLong(&ok);
    text = space < 0 ? QString() : text.mid(space + 1);
    return ok && n >= least ? n : -1;
}

Script parse(const QString &source)
{
    Script script;
    // Lines are split on LF and a trailing CR is chopped, so CRLF and LF scripts parse alike.
    // Leading spaces and tabs are dropped, and blank lines and # lines are ignored.
    const QStringList lines = source.split(QLatin1Char('\n'));
    for (qsizetype n = 0; n < lines.size(); ++n) {
        QString line = lines[n];
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        qsizetype start = 0;
        while (start < line.size() && (line[start] == QLatin1Char(' ') || line[start] == QLatin1Char('\t')))
            ++start;
        line = line.mid(start);
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        QString text;
        if (directive(line, QLatin1String("C:"), text)) {
            // Expected lines are compared whole, so the step carries the CRLF the client must
            // send.
            script.steps.push_back({Step::Kind::Expect, text.toUtf8() + "\r\n"});
        } else if (directive(line, QLatin1String("S:"), text)) {
            script.steps.push_back({Step::Kind::Send, text.toUtf8() + "\r\n"});
        } else if (directive(line, QLatin1String("R:"), text)) {
            QByteArray bytes;
            // A bad escape drops the step and records an error with the 1-based line number.
            // Parsing carries on, so every error in the script is reported together.
            if (unescape(text.toUtf8(), bytes))
                script.steps.push_back({Step::Kind::Send, bytes});
            else
                script.errors << QStringLiteral("line %1: bad escape in \"%2\"").arg(n + 1).arg(line);
        } else if (line == QLatin1String("TLS")) {
            script.steps.push_back({Step::Kind::Tls, {}});
        } else if (line == QLatin1String("WAIT")) {
            script.steps.push_back({Step::Kind::Wait, {}});
        } else if (line == QLatin1String("X")) {
            script.steps.push_back({Step::Kind::Close, {}});
        } else if (directive(line, QLatin1String("REPEAT"), text)) {
            // REPEAT needs a copy count of at least 1 followed by an S: or R: directive; e.g.
            // "REPEAT 3 S: * OK" writes "* OK" with CRLF three times.
            const qint64 copies = leadingNumber(text, 1);
            QByteArray bytes;
            if (copies > 0 && sentBytes(text, bytes))
                script.steps.push_back({Step::Kind::Repeat, bytes, copies});
            else
                script.errors << QStringLiteral("line %1: malformed \"%2\"").arg(n + 1).arg(line);
        } else if (directive(line, QLatin1String("SKIP"), text)) {
            // SKIP takes exactly one positive byte count and nothing after it.
            const qint64 bytes = leadingNumber(text, 1);
            if (bytes > 0 && text.isEmpty())
                script.steps.push_back({Step::Kind::Skip, {}, bytes});
            else
                script.errors << QStringLiteral("line %1: malformed \"%2\"").arg(n + 1).arg(line);
        } else if (directive(line, QLatin1String("PACE"), text)) {
            // "PACE 0" stands alone and no interval is read. A positive byte count needs an
            // interval of at least 1 ms; e.g. "PACE 512 10" reads 512 bytes every 10 ms.
            const qint64 bytes = leadingNumber(text, 0);
            const qint64 interval = bytes > 0 ? leadingNumber(text, 1) : 0;
            if (bytes >= 0 && interval >= 0 && text.isEmpty())
                script.steps.push_back({Step::Kind::Pace, {}, bytes, int(interval)});
            else
                script.errors << QStringLiteral("line %1: malformed \"%2\"").arg(n + 1).arg(line);
        } else {
            script.errors << QStringLiteral("line %1: unknown directive \"%2\"").arg(n + 1).arg(line);
        }
    }
    return script;
}

// Hands each accepted descriptor straight to onIncoming, so Impl can wrap it in a QSslSocket.
// onIncoming is set by the ScriptedPeer constructor before listen() is called.
class Listener : public QTcpServer {
public:
    std::function<void(qintptr)> onIncoming;

protected:
    void incomingConnection(qintptr descriptor) override { onIncoming(descriptor); }
};

} // namespace

// Renders bytes in the R: escape syntax. CR, LF, backslash and the other control bytes read back
// through unescape(); tab comes out as \x09 rather than \t. Bytes from 0x80 up are shown as their
// Latin-1 characters, for reading only.
QString scriptEscaped(QByteArrayView bytes)
{
    QString out;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\r')
            out += QLatin1String("\\r");
        else if (c == '\n')
            out += QLatin1String("\\n");
        else if (c == '\\')
            out += QLatin1String("\\\\");
        else if (u < 0x20 || u == 0x7f)
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else
            out += QChar(u); // Latin-1 view; enough to spot a difference
    }
    return out;
}

class ScriptedPeer::Impl {
public:
    // Socket handlers capture a reference to this record, so each one is held by a unique_ptr
    // whose address stays fixed as connections grows.
    struct Connection {
        int number = 0;
        std::unique_ptr<QSslSocket> socket;
        Script script;
        size_t position = 0;
        QByteArray inbox;
        QByteArray outbox;
        bool handshaking = false;
        bool atTlsStep = false; // the handshake in progress is a TLS line, not the implicit one
        bool paused = false;
        bool ended = false; // the script reached its end or failed
        qint64 repeatsLeft = -1; // copies of the REPEAT step still to write; -1 before it starts
        qint64 repeatsDone = 0;
        qint64 skipLeft = -1;    // bytes of the SKIP step still to take; -1 before it starts
        bool paced = false;      // reads only on the pace timer
        qint64 paceBytes = 0;
        std::unique_ptr<QTimer> paceTimer;
    };

    ScriptedPeerOptions options;
    Listener listener;
    // One script per connection in accept order: the nth accepted connection runs scripts[n-1].
    std::vector<Script> scripts;
    std::vector<std::unique_ptr<Connection>> connections;
    QStringList mismatches;
    QStringList transcript;

    void note(const Connection &c, const QString &line)
    {
        // The connection number is prefixed only when more than one script exists, so a
        // single-connection transcript reads like its script.
        transcript << (scripts.size() > 1 ? QStringLiteral("[%1] %2").arg(c.number).arg(line) : line);
    }

    // ended is set before abort(), so the disconnected handler knows this close was the peer's own
    // and does not report it a second time.
    void mismatch(Connection &c, const QString &what)
    {
        mismatches << QStringLiteral("connection %1: %2").arg(c.number).arg(what);
        note(c, QStringLiteral("# mismatch: ") + what);
        c.ended = true;
        c.socket->abort();
    }

    void accept(qintptr descriptor)
    {
        auto connection = std::make_unique<Connection>();
        Connection &c = *connection;
        c.number = int(connections.size()) + 1;
        c.socket = std::make_unique<QSslSocket>();
        // Stored before setSocketDescriptor, so even a connection that fails at once counts in
        // connectionCount() and in the numbering.
        connections.push_back(std::move(connection));
        if (!c.socket->setSocketDescriptor(descriptor)) {
            mismatch(c, QStringLiteral("could not take the accepted socket"));
            return;
        }
        c.socket->setSslConfiguration(options.tls);
        // A connection past the last script is a mismatch; e.g. a third connection when only two
        // scripts were added.
        if (size_t(c.number) > scripts.size()) {
            mismatch(c, QStringLiteral("a connection beyond the scripts"));
            return;
        }
        // Each connection works on its own copy of its script.
        c.script = scripts[size_t(c.number) - 1];

        QSslSocket *socket = c.socket.get();
        // Unpaced, every arrival goes into inbox and advances the script; once paced, only the
        // pace timer reads.
        QObject::connect(socket, &QIODevice::readyRead, socket, [this, &c] {
            if (c.paced)
                return; // the pace timer takes what it may
            c.inbox += c.socket->readAll();
            advance(c);
        });
        // A REPEAT goes on as the client takes what was written.
        QObject::connect(socket, &QIODevice::bytesWritten, socket, [this, &c] { advance(c); });
        // Under TLS the client's progress shows as encrypted writes, so REPEAT must also resume on
        // this signal.
        QObject::connect(socket, &QSslSocket::encryptedBytesWritten, socket, [this, &c] { advance(c); });
        QObject::connect(socket, &QSslSocket::encrypted, socket, [this, &c] {
            note(c, QStringLiteral("# TLS established"));
            c.handshaking = false;
            // Only a TLS step moves position here; the implicit handshake leaves position at 0, so
            // the script starts at its first step.
            if (std::exchange(c.atTlsStep, false))
                ++c.position;
            advance(c);
        });
        QObject::connect(socket, &QAbstractSocket::errorOccurred, socket, [this, &c](QAbstractSocket::SocketError) {
            // Errors are noted only during a handshake; other failures show through the
            // disconnected handler or a mismatch.
            if (c.handshaking)
                note(c, QStringLiteral("# TLS handshake failed: ") + c.socket->errorString());
        });
        QObject::connect(socket, &QAbstractSocket::disconnected, socket, [this, &c] {
            if (c.ended)
                return; // we closed it
            note(c, QStringLiteral("# client closed the connection"));
            // A client close is a mismatch only while a C: line is awaited. At other steps it just
            // ends the connection, and finished() still counts any steps not reached.
            if (c.position < c.script.steps.size()
                && c.script.steps[c.position].kind == Step::Kind::Expect)
                mismatch(c, QStringLiteral("the client closed the connection; expected C: ") +
                                scriptEscaped(c.script.steps[c.position].bytes));
            c.ended = true;
        });

        if (options.transport == ScriptedPeerOptions::Transport::ImplicitTls) {
            // The implicit handshake is not a script step; the script starts
            // once it completes.
            c.handshaking = true;
            socket->startServerEncryption();
            return;
        }
        // On a plain transport the script starts at once, so leading S: lines reach the client as
        // a greeting.
        advance(c);
    }

    // Send steps collect in outbox and are written in one go before any step that may wait or end
    // the pass.
    void flush(Connection &c)
    {
        if (!c.outbox.isEmpty()) {
            c.socket->write(c.outbox);
            c.outbox.clear();
        }
    }

    // Counts both plaintext waiting to be encrypted and encrypted bytes waiting on the socket, so
    // the REPEAT limit holds under TLS too.
    qint64 queued(const Connection &c) const { return c.socket->bytesToWrite() + c.socket->encryptedBytesToWrite(); }

    // Writes more copies of a REPEAT line; true once all have been written.
    bool repeat(Connection &c, const Step &step)
    {
        // repeatsLeft < 0 marks a fresh REPEAT, so the note is written once even though this runs
        // again on every write signal.
        if (c.repeatsLeft < 0) {
            c.repeatsLeft = step.count;
            c.repeatsDone = 0;
            note(c, QStringLiteral("REPEAT %1 R: %2").arg(step.count).arg(scriptEscaped(step.bytes)));
        }
        const bool numbered = step.bytes.contains("{n}");
        // Batches hold about 64 KiB: a 10-byte line gives 6553 copies per write, and a line of 64
        // KiB or more gives one copy.
        const qint64 perBatch = std::max<qint64>(1, 64 * 1024 / std::max<qsizetype>(1, step.bytes.size()));
        // Stops once 1 MiB is queued; later write signals come back here for the rest, so a large
        // count is never all in memory at once.
        while (c.repeatsLeft > 0 && queued(c) < kRepeatAhead) {
            const qint64 copies = std::min(perBatch, c.repeatsLeft);
            QByteArray batch;
            if (numbered) {
                for (qint64 i = 0; i < copies; ++i)
                    batch += QByteArray(step.bytes).replace("{n}", QByteArray::number(++c.repeatsDone));
            } else {
                batch = step.bytes.repeated(copies);
            }
            c.socket->write(batch);
            c.repeatsLeft -= copies;
        }
        if (c.repeatsLeft > 0)
            return false;
        // Reset to -1 so that a later REPEAT step starts afresh.
        c.repeatsLeft = -1;
        return true;
    }

    // Takes the bytes of a SKIP step; true once all have come.
    bool skip(Connection &c, const Step &step)
    {
        if (c.skipLeft < 0)
            c.skipLeft = step.count;
        // Takes what has arrived, up to the remainder; e.g. SKIP 100 with 60 bytes in inbox leaves
        // 40 to wait for. Bytes beyond the count stay for the next step.
        const qsizetype taken = qsizetype(std::min<qint64>(c.skipLeft, c.inbox.size()));
        c.inbox.remove(0, taken);
        c.skipLeft -= taken;
        if (c.skipLeft > 0)
            return false;
        c.skipLeft = -1;
        note(c, QStringLiteral("SKIP %1").arg(step.count));
        return true;
    }

    void pace(Connection &c, const Step &step)
    {
        note(c, step.count > 0 ? QStringLiteral("PACE %1 %2").arg(step.count).arg(step.intervalMs)
                               : QStringLiteral("PACE 0"));
        c.paced = true;
        c.paceBytes = step.count;
        // A small system receive buffer fills soon, so a client that outpaces the reads is held
        // back by TCP.
        c.socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, kPacedSocketBuffer);
        // Qt stops reading from the system once its buffer holds this much
        // (0 would mean no limit).
        c.socket->setReadBufferSize(std::max<qint64>(1, step.count));
        // A later PACE replaces the earlier timer. PACE 0 leaves no timer at all, so nothing more
        // reaches inbox from then on.
        c.paceTimer.reset();
        if (step.count == 0)
            return;
        c.paceTimer = std::make_unique<QTimer>();
        QObject::connect(c.paceTimer.get(), &QTimer::timeout, c.socket.get(), [this, &c] {
            if (c.ended)
                return;
            // Takes at most paceBytes per tick; e.g. PACE 512 10 lets at most about 51200 bytes a
            // second through.
            c.inbox += c.socket->read(c.paceBytes);
            advance(c);
        });
        c.paceTimer->start(step.intervalMs);
    }

    void advance(Connection &c)
    {
        // Each of these states has its own way back here: the encrypted handler, proceed(), or
        // none for an ended connection.
        if (c.ended || c.handshaking || c.paused)
            return;
        auto &steps = c.script.steps;
        while (c.position < steps.size()) {
            const Step &step = steps[c.position];
            if (step.kind == Step::Kind::Send) {
                // A send is logged as S: only when it is one CRLF-terminated line with no other
                // LF; anything else is logged in R: escapes.
                const bool raw = !step.bytes.endsWith("\r\n") || step.bytes.count('\n') != 1;
                note(c, raw ? QStringLiteral("R: ") + scriptEscaped(step.bytes)
                            : QStringLiteral("S: ") + QString::fromUtf8(step.bytes.chopped(2)));
                c.outbox += step.bytes;
                ++c.position;
                continue;
            }
            // Queued sends go out before any step that may wait, so the client sees the reply it
            // needs before it is expected to answer.
            flush(c);
            switch (step.kind) {
            case Step::Kind::Expect: {
                // Waits for a whole LF-terminated line; a partial line stays in inbox until more
                // arrives.
                const qsizetype end = c.inbox.indexOf('\n');
                if (end < 0)
                    return;
                const QByteArray line = c.inbox.left(end + 1);
                c.inbox.remove(0, end + 1);
                if (line != step.bytes) {
                    mismatch(c, QStringLiteral("expected C: %1 but the client sent C: %2")
                                    .arg(scriptEscaped(step.bytes), scriptEscaped(line)));
                    return;
                }
                note(c, QStringLiteral("C: ") + QString::fromUtf8(line.chopped(2)));
                break;
            }
            case Step::Kind::Tls:
                // Bytes still in inbox at a TLS step were sent in plaintext where the handshake
                // should have started, so they fail the script.
                if (!c.inbox.isEmpty()) {
                    mismatch(c, QStringLiteral("the client sent bytes before the TLS handshake: ") + scriptEscaped(c.inbox));
                    return;
                }
                note(c, QStringLiteral("TLS"));
                c.handshaking = true;
                c.atTlsStep = true;
                c.socket->startServerEncryption();
                return; // the encrypted handler moves on
            case Step::Kind::Wait:
                note(c, QStringLiteral("WAIT"));
                c.paused = true;
                return; // proceed() moves on
            case Step::Kind::Close:
                note(c, QStringLiteral("X"));
                // ended is set before disconnectFromHost(), so the disconnected handler treats the
                // close as the script's own.
                c.ended = true;
                c.socket->disconnectFromHost();
                // Moving past X lets finished() count this connection as done.
                ++c.position;
                return;
            case Step::Kind::Repeat:
                if (!repeat(c, step))
                    return; // bytesWritten moves on
                break;
            case Step::Kind::Skip:
                if (!skip(c, step))
                    return;
                break;
            case Step::Kind::Pace:
                pace(c, step);
                break;
            case Step::Kind::Send:
                break;
            }
            ++c.position;
        }
        // This point is reached only after the last step; any bytes left in inbox are more than
        // the script allowed.
        flush(c);
        if (!c.inbox.isEmpty())
            mismatch(c, QStringLiteral("the client sent more than the script: ") + scriptEscaped(c.inbox));
    }
};

ScriptedPeer::ScriptedPeer(const QString &script, ScriptedPeerOptions options) : _impl(std::make_unique<Impl>())
{
    _impl->options = std::move(options);
    addConnection(script);
    // The listener keeps a raw Impl pointer; _impl owns Impl, and the destructor closes the
    // listener first.
    _impl->listener.onIncoming = [impl = _impl.get()](qintptr descriptor) { impl->accept(descriptor); };
    // Port 0 lets the system choose; port() reports the result. A failure to listen fails the test
    // but does not throw.
    if (!_impl->listener.listen(_impl->options.address, 0))
        ADD_FAILURE() << "scripted peer cannot listen: " << _impl->listener.errorString().toStdString();
}

ScriptedPeer::~ScriptedPeer()
{
    _impl->listener.close();
    // The handlers refer to the connection records: silence them before
    // anything is torn down.
    for (auto &connection : _impl->connections) {
        // The timer goes first, so no tick can reach a connection that is being torn down.
        connection->paceTimer.reset();
        connection->socket->disconnect();
        connection->socket->abort();
    }
}

void ScriptedPeer::addConnection(const QString &script)
{
    // Script errors become mismatches at once, prefixed with the script's 1-based number, so
    // finished() is never true for a malformed script.
    _impl->scripts.push_back(parse(script));
    for (const QString &error : std::as_const(_impl->scripts.back().errors))
        _impl->mismatches << QStringLiteral("script %1: %2").arg(_impl->scripts.size()).arg(error);
}

QString ScriptedPeer::host() const
{
    return _impl->options.address.toString();
}

quint16 ScriptedPeer::port() const
{
    return _impl->listener.serverPort();
}

bool ScriptedPeer::paused() const
{
    for (const auto &connection : _impl->connections) {
        if (connection->paused)
            return true;
    }
    return false;
}

void ScriptedPeer::proceed()
{
    for (auto &connection : _impl->connections) {
        if (connection->paused) {
            connection->paused = false;
            // Moves past the WAIT step before advancing; every paused connection resumes, not just
            // the first.
            ++connection->position;
            _impl->advance(*connection);
        }
    }
}

bool ScriptedPeer::finished() const
{
    // Fewer connections than scripts means a client has not connected yet.
    if (!_impl->mismatches.isEmpty() || _impl->connections.size() < _impl->scripts.size())
        return false;
    for (const auto &connection : _impl->connections) {
        if (connection->position < connection->script.steps.size())
            return false;
    }
    return true;
}

bool ScriptedPeer::waitForFinished(std::chrono::milliseconds watchdog)
{
    // Stops early on any mismatch instead of running out the watchdog; the return value tells the
    // two outcomes apart.
    waitUntil([this] { return finished() || !_impl->mismatches.isEmpty(); }, watchdog);
    return finished();
}

QStringList ScriptedPeer::mismatches() const
{
    return _impl->mismatches;
}

int ScriptedPeer::connectionCount() const
{
    return int(_impl->connections.size());
}

QString ScriptedPeer::transcript() const
{
    return _impl->transcript.join(QLatin1Char('\n'));
}

} // namespace veltrano::test
