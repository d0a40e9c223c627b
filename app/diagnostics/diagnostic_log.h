#pragma once
// The local log of technical events (sign-in steps, connection failures,
// timings, background runs) behind the diagnostic report. It never holds
// personal data: events carry fixed names, server hosts, ports, flags,
// durations and failure categories, never addresses, user names, tokens,
// subjects or message content.
//
// The log is "<support folder>/diagnostics/events.log": JSON lines of
// "time", "event" and, when given and valid, "providerHost", "port",
// "startTls", "oauth", "elapsedMs" and "failureType". Before an append, a
// file past 128 KiB is cut to the whole lines of its last 64 KiB.
//
// record() does no I/O: it queues the line, and the lines are appended in
// order from the event loop of the thread that owns the log (the UI
// thread). A failed append loses only its own line. Appends from different
// processes are not coordinated; each is a single unbuffered write in
// append mode.

#include "platform/file_dialogs.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace veltrano {

class Clock;

// The optional fields of one event.
struct DiagnosticFields {
    std::optional<QString> providerHost{}; // written trimmed, lower-cased, or "invalid-host"
    std::optional<qint64> port{};          // left out unless 1 to 65535
    std::optional<bool> startTls{};
    std::optional<bool> oauth{};
    std::optional<qint64> elapsedMilliseconds{}; // clamped to 0 .. 3,600,000
    std::optional<QString> failureType{};       // a category, sanitised like the event name
};

class DiagnosticLog {
public:
    static constexpr qint64 kTrimAboveBytes = 131'072;
    static constexpr qint64 kKeepBytes = 65'536;

    DiagnosticLog() = delete;

    // Appends one event later, in order. Never fails, never waits; callable
    // from any thread.
    static void record(const QString &event, const DiagnosticFields &fields = {});

    // Finishes when every event recorded before the call has been appended
    // (or lost). Background entry points await it before they end.
    static QCoro::Task<void> flush();

    // The report text: a header without personal data and the events.
    static QCoro::Task<QString> report();

    // Saves the report through the "Save attachment" exporter: true when the
    // user saved it, false when they cancelled. Exporter failures pass on.
    static QCoro::Task<bool> send(FileDialogs &dialogs);

    // Where the log lives. Start-up points it at the application-support
    // folder; until then every event is lost. Affects events recorded after
    // the call.
    static void setSupportFolder(const QString &supportFolder);
    static QString logFilePath();

    // The clock that stamps events; nullptr restores the system clock.
    static void setClock(Clock *clock);
};

} // namespace veltrano
