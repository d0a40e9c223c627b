#pragma once
// The session's debug trace, in the same form as scripted conversations:
//   C: <a line the client sent>
//   S: <a line the server sent>
//   X                              (the connection was dropped)
// A line is the bytes before LF, without the CR; literal contents are split
// at their own line breaks, so the trace is the byte stream line by line.
// Sign-in commands never reach it as bytes: the session passes their
// replacement texts instead (clientRedacted), for the command line and for
// every continuation line that answers the server.
//
// The trace keeps the newest lines up to a byte budget; a budget of 0
// turns it off. Lines are kept in one buffer, so tracing a long answer costs
// a copy of its bytes, not an allocation per line.

#include <QByteArray>
#include <QList>
#include <QString>

#include <deque>
#include <functional>

namespace veltrano {

class ProtocolTrace {
public:
    explicit ProtocolTrace(qsizetype maxBytes = 1024 * 1024);

    void client(QByteArrayView bytes);
    void clientRedacted(const QString &line);
    void server(QByteArrayView bytes);
    void closed();

    // Each finished line also goes to the sink, when set (debug logging).
    void setSink(std::function<void(const QByteArray &line)> sink) { _sink = std::move(sink); }

    QList<QByteArray> lines() const;
    // Lines joined with "\n", ending with "\n".
    QByteArray text() const;
    void clear();

private:
    struct Line {
        qint64 start = 0; // position in the stream of kept bytes
        qsizetype length = 0;
    };

    void feed(QByteArray &pending, const char *prefix, QByteArrayView bytes);
    // Adds prefix + content as one line (CR already removed).
    void add(QByteArrayView prefix, QByteArrayView content);
    void add(const QByteArray &line) { add({}, line); }
    QByteArrayView line(const Line &line) const;

    qsizetype _maxBytes;
    qsizetype _bytes = 0;  // lengths of the kept lines
    QByteArray _kept;      // the kept lines, oldest first, maybe after dropped ones
    qint64 _keptStart = 0; // stream position of _kept[0]
    std::deque<Line> _lines;
    QByteArray _pendingClient;
    QByteArray _pendingServer;
    std::function<void(const QByteArray &)> _sink;
};

} // namespace veltrano
