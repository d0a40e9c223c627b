/*
 * Events are encoded as JSON lines while record() holds one mutex, then queued together with the
 * log path current at that moment. A single queued drain() call on the writer's thread appends
 * them in order. The recorded and finished counters let flush() wait for every line queued before
 * it, waking on progressed() or after a one-second wait. report() flushes, reads the whole log
 * file and puts a fixed header before it; send() hands that text to the attachment exporter. All
 * shared state lives in one function-local LogState, and its mutex guards that state.
 */
#include "diagnostics/diagnostic_log.h"

#include "core/async/signal_race.h"
#include "core/utc_timestamp.h"
#include "core/white_space.h"
#include "domain/files/attachment_exporter.h"
#include "platform/clock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSaveFile>
#include <QSysInfo>
#include <QThread>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <deque>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace veltrano {
namespace {

constexpr int kMaxLabelLength = 80;
// A longer host is written as "invalid-host" instead of being cut short.
constexpr int kMaxHostLength = 253;
// One hour in milliseconds; any longer duration is clamped down to this value.
constexpr qint64 kMaxElapsedMs = 3'600'000;

// Announces progress of the append queue to flush() waiters. Lives in the
// thread that owns the log, where the appends run.
class LogWriter : public QObject {
    Q_OBJECT
public:
    void drain();
Q_SIGNALS:
    void progressed();
};

// The path is captured when the event is recorded, so a later setSupportFolder call does not move
// lines that are already queued.
struct Pending {
    QString file; // empty while no folder is set: the line is lost
    QByteArray line;
};

// finished counts popped lines whose append was attempted, so it never exceeds recorded.
// drainScheduled stays true from the record() that queues a drain until a drain finds the queue
// empty.
struct LogState {
    QMutex mutex;
    std::deque<Pending> queue;
    quint64 recorded = 0;
    quint64 finished = 0;
    bool drainScheduled = false;
    QString file;
    Clock *clock = nullptr;
    LogWriter *writer = nullptr;
};

LogState &state()
{
    // A function-local static is built on first use, so any thread may record an event before
    // start-up has set a folder or a clock.
    static LogState s;
    return s;
}

// Created on first use and moved to the application's thread, so a first
// event recorded on a worker thread still drains on the UI thread.
LogWriter *writer(LogState &s)
{
    // Both callers hold s.mutex, so only one writer is ever created.
    if (!s.writer) {
        s.writer = new LogWriter;
        // Without an application object, the writer stays on the thread that created it.
        if (QCoreApplication *app = QCoreApplication::instance())
            s.writer->moveToThread(app->thread());
    }
    return s.writer;
}

bool isLabelChar(char32_t c)
{
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'_'
        || c == U'.' || c == U' ' || c == U'-';
}

// Every character outside the label set becomes "_" (one per code point),
// then the first 80 characters are kept.
std::string sanitiseLabel(const QString &value)
{
    std::string label;
    // The label keeps only ASCII characters, so char(c) is exact. Example: "Sign-in ✓" becomes
    // "Sign-in _".
    for (char32_t c : value.toUcs4()) {
        if (int(label.size()) == kMaxLabelLength)
            break;
        label.push_back(isLabelChar(c) ? char(c) : '_');
    }
    return label;
}

std::string sanitiseHost(const QString &value)
{
    // Example: " Mail.Host " becomes "mail.host", and "mail.host:993" gives "invalid-host" because
    // ':' is not allowed.
    const QString host = trimWhiteSpace(value).toString().toLower();
    const bool valid = !host.isEmpty() && host.size() <= kMaxHostLength
        && std::all_of(host.begin(), host.end(), [](QChar c) {
               const char16_t u = c.unicode();
               return (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'.' || u == u'-';
           });
    return valid ? host.toStdString() : std::string("invalid-host");
}

// Pushes the appended line to the storage device before the file is closed.
void syncToDisk(QFile &file)
{
#ifdef Q_OS_WIN
    _commit(file.handle());
#else
    ::fsync(file.handle());
#endif
}

// One step of the chain. Failures lose the line and nothing else.
void appendLine(const QString &path, const QByteArray &line)
{
    // An empty path means no support folder is set. mkpath creates the diagnostics folder on the
    // first append.
    if (path.isEmpty() || !QDir().mkpath(QFileInfo(path).path()))
        return;
    const QFileInfo info(path);
    // Example: for a 140,000-byte file, the last 65,536 bytes are taken and everything through
    // their first newline is dropped.
    if (info.exists() && info.size() > DiagnosticLog::kTrimAboveBytes) {
        QFile old(path);
        if (!old.open(QIODevice::ReadOnly))
            return;
        const QByteArray whole = old.readAll();
        old.close();
        // Whole lines only: drop the partial line at the start of the tail.
        const QByteArray tail = whole.right(DiagnosticLog::kKeepBytes);
        const qsizetype firstBreak = tail.indexOf('\n');
        // If the tail has no newline, nothing is kept and the file is emptied.
        const QByteArray kept = firstBreak < 0 ? QByteArray() : tail.mid(firstBreak + 1);
        // QSaveFile replaces the file only on commit, so a failed cut leaves the old file whole
        // and drops the new line.
        QSaveFile cut(path);
        if (!cut.open(QIODevice::WriteOnly) || cut.write(kept) != kept.size() || !cut.commit())
            return;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return;
    // The line is synced only when all of its bytes, including the newline, were written.
    if (file.write(line + '\n') == line.size() + 1)
        syncToDisk(file);
}

// Each line is popped while the lock is held and appended after it is released, so record() on
// other threads never waits for disk I/O. finished is bumped after each attempt, and progressed is
// emitted once the queue is empty.
void LogWriter::drain()
{
    LogState &s = state();
    for (;;) {
        Pending next;
        {
            QMutexLocker lock(&s.mutex);
            if (s.queue.empty()) {
                s.drainScheduled = false;
                break;
            }
            next = std::move(s.queue.front());
            s.queue.pop_front();
        }
        appendLine(next.file, next.line);
        QMutexLocker lock(&s.mutex);
        ++s.finished;
    }
    Q_EMIT progressed();
}

// ordered_json keeps insertion order, so "time" and "event" come first and the optional keys
// follow in a fixed order. Example: port 0 is left out, and an elapsed time of -5 is written as 0.
QByteArray encodeEvent(const QDateTime &now, const QString &event, const DiagnosticFields &fields)
{
    nlohmann::ordered_json object;
    object["time"] = formatUtcTimestamp(now).toStdString();
    object["event"] = sanitiseLabel(event);
    if (fields.providerHost)
        object["providerHost"] = sanitiseHost(*fields.providerHost);
    if (fields.port && *fields.port >= 1 && *fields.port <= 65535)
        object["port"] = *fields.port;
    if (fields.startTls)
        object["startTls"] = *fields.startTls;
    if (fields.oauth)
        object["oauth"] = *fields.oauth;
    if (fields.elapsedMilliseconds)
        object["elapsedMs"] = std::clamp<qint64>(*fields.elapsedMilliseconds, 0, kMaxElapsedMs);
    if (fields.failureType)
        object["failureType"] = sanitiseLabel(*fields.failureType);
    return QByteArray::fromStdString(object.dump());
}

QString platformName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("windows");
#else
    // Returns the kernel name Qt reports, such as "linux" or "darwin".
    return QSysInfo::kernelType();
#endif
}

} // namespace

void DiagnosticLog::record(const QString &event, const DiagnosticFields &fields)
{
    LogState &s = state();
    QMutexLocker lock(&s.mutex);
    // Both the clock read and the encoding happen under the lock, so the queue order matches the
    // timestamp order.
    const QDateTime now = (s.clock ? *s.clock : Clock::system()).now();
    s.queue.push_back({s.file, encodeEvent(now, event, fields)});
    ++s.recorded;
    // While a drain is already scheduled, the running drain loop picks up the new line, so only
    // one queued call is ever pending.
    if (s.drainScheduled)
        return;
    s.drainScheduled = true;
    LogWriter *w = writer(s);
    // Posts drain() to the event loop of the writer's thread; record() itself returns at once.
    QMetaObject::invokeMethod(w, [w] { w->drain(); }, Qt::QueuedConnection);
}

QCoro::Task<void> DiagnosticLog::flush()
{
    LogState &s = state();
    quint64 target;
    LogWriter *w;
    {
        QMutexLocker lock(&s.mutex);
        // Only events recorded before this point are waited for. Calling writer() makes sure the
        // signal source exists even when nothing has been recorded.
        target = s.recorded;
        w = writer(s);
    }
    for (;;) {
        {
            QMutexLocker lock(&s.mutex);
            if (s.finished >= target)
                co_return;
        }
        // Appends are short synchronous writes, so progress always comes;
        // the deadline only bounds each wait before the count is checked
        // again.
        async::SignalRace race(std::chrono::seconds(1));
        race.on(w, &LogWriter::progressed);
        co_await race;
    }
}

QCoro::Task<QString> DiagnosticLog::report()
{
    // Flushing first makes the file hold every event recorded before the report was asked for.
    co_await flush();
    QString events;
    QFile file(logFilePath());
    if (file.open(QIODevice::ReadOnly))
        events = trimWhiteSpace(QString::fromUtf8(file.readAll())).toString();
    const Clock &clock = state().clock ? *state().clock : Clock::system();
    const QStringList lines = {
        QStringLiteral("Veltrano diagnostic report"),
        QStringLiteral("Created: ") + formatUtcTimestamp(clock.now()),
        QStringLiteral("App: ") + QStringLiteral(VELTRANO_VERSION_TEXT),
        QStringLiteral("Platform: ") + platformName(),
        QStringLiteral("OS version: ") + QSysInfo::prettyProductName(),
        QString(),
        QStringLiteral("This report excludes mailbox addresses, usernames, passwords, tokens, message subjects, "
                       "and message contents."),
        QString(),
        QStringLiteral("Recent events:"),
        events.isEmpty() ? QStringLiteral("(No diagnostic events recorded yet.)") : events,
    };
    co_return lines.join(QLatin1Char('\n'));
}

QCoro::Task<bool> DiagnosticLog::send(FileDialogs &dialogs)
{
    QByteArray bytes = (co_await report()).toUtf8();
    // The size is taken before bytes is moved into the attachment.
    const qint64 size = bytes.size();
    const MailAttachment attachment(QStringLiteral("Veltrano-diagnostic-report.txt"), size,
                                    {.bytes = std::move(bytes)});
    const AttachmentExporter exporter = AttachmentExporter::attachment(dialogs);
    co_return co_await exporter.save(attachment);
}

void DiagnosticLog::setSupportFolder(const QString &supportFolder)
{
    LogState &s = state();
    QMutexLocker lock(&s.mutex);
    // An empty folder clears the path, so lines recorded afterwards are queued with no file and
    // then dropped by appendLine.
    s.file = supportFolder.isEmpty() ? QString()
                                     : QDir(supportFolder).filePath(QStringLiteral("diagnostics/events.log"));
}

QString DiagnosticLog::logFilePath()
{
    LogState &s = state();
    QMutexLocker lock(&s.mutex);
    return s.file;
}

void DiagnosticLog::setClock(Clock *clock)
{
    LogState &s = state();
    QMutexLocker lock(&s.mutex);
    s.clock = clock;
}

} // namespace veltrano

#include "diagnostic_log.moc"
