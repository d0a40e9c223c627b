#pragma once
// The session's debug trace, in the form of scripted conversations:
//   C: <a line the client sent>
//   S: <a line the server sent>
//   X                              (the connection was dropped)
// Lines lose their CRLF. Sign-in commands never reach it as bytes: the
// session passes their redacted texts instead. The newest lines are kept up
// to a byte budget; a budget of 0 turns the trace off.

#include <QByteArray>
#include <QList>
#include <QString>

#include <deque>

namespace veltrano::smtp {

class SmtpTrace {
public:
    explicit SmtpTrace(qsizetype maxBytes = 256 * 1024) : _maxBytes(maxBytes) {}

    // Whole lines only (the session writes and reads line by line); bytes
    // holding several lines are split at their line ends.
    void client(QByteArrayView bytes) { addLines("C: ", bytes); }
    void clientRedacted(const QString &text) { add("C: " + text.toUtf8()); }
    void server(QByteArrayView bytes) { addLines("S: ", bytes); }
    void closed() { add("X"); }

    QList<QByteArray> lines() const { return QList<QByteArray>(_lines.begin(), _lines.end()); }
    // Lines joined with "\n", ending with "\n".
    QByteArray text() const;

private:
    void addLines(const char *prefix, QByteArrayView bytes);
    void add(QByteArray line);

    qsizetype _maxBytes;
    qsizetype _bytes = 0;
    std::deque<QByteArray> _lines;
};

} // namespace veltrano::smtp
