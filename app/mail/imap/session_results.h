#pragma once
// What the session's commands give back, beyond the typed responses.

#include "mail/imap/imap_response.h"

#include <QStringList>

#include <chrono>
#include <optional>

namespace veltrano::imap {

// Per-command limits; unset values take the session's defaults (25 s).
struct CommandOptions {
    std::optional<std::chrono::milliseconds> responseTimeout;
    std::optional<std::chrono::milliseconds> writeTimeout;
};

// A command sent as lines (AUTHENTICATE): the first line is the command,
// each later line answers one continuation request of the server. When the
// server asks for more than there are lines, "*" cancels the exchange
// (RFC 9051 §6.2.2).
struct ContinuationCommand {
    QList<QByteArray> lines;
    // Stands for the command in the trace; every continuation answer is
    // traced as "(redacted)".
    QString logText;
    CommandOptions options;
};

// The state of a mailbox after SELECT (RFC 9051 §6.3.2).
struct SelectedMailbox {
    QString path;
    quint32 exists = 0;
    quint32 recent = 0;
    std::optional<quint32> uidValidity;
    std::optional<quint32> uidNext;
    QStringList flags;
    QStringList permanentFlags;
    bool readOnly = false;
};

struct SearchResult {
    QList<quint32> numbers; // in the server's order
    // The set as comma-separated items, each a number or a range of two
    // numbers joined by a colon: "1:3,7".
    QByteArray text() const { return SequenceSet::fromNumbers(numbers).toString(); }
};

// One thing the server reported during IDLE.
struct IdleEvent {
    enum class Kind {
        Exists,  // `count` messages now, `previous` before
        Expunge, // message `count` is gone
        Recent,
        Flags,   // a FETCH with flags for message `count`
        Ended,   // IDLE is over: the server answered DONE, or ended IDLE itself
        Timeout, // nothing came within the wait; the session is still in IDLE
    };
    Kind kind = Kind::Exists;
    quint32 count = 0;
    quint32 previous = 0;
};

} // namespace veltrano::imap
