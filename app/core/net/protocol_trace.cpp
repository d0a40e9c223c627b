#include "core/net/protocol_trace.h"

#include <algorithm>

namespace veltrano {

ProtocolTrace::ProtocolTrace(qsizetype maxBytes) : _maxBytes(maxBytes) {}

QByteArrayView ProtocolTrace::line(const Line &line) const
{
    return QByteArrayView(_kept).sliced(qsizetype(line.start - _keptStart), line.length);
}

void ProtocolTrace::add(QByteArrayView prefix, QByteArrayView content)
{
    if (_maxBytes <= 0)
        return;
    // A line longer than the budget keeps its beginning.
    const qsizetype length = std::min(prefix.size() + content.size(), _maxBytes);
    const Line added{_keptStart + _kept.size(), length};
    if (_kept.capacity() == 0) {
        // Room for the budget and as much again of dropped lines before the
        // compaction below: allocated once, so a long answer moves bytes
        // within this buffer instead of growing and reallocating it (QByteArray
        // drops from the front by moving its start, and an append that meets
        // the end moves the kept bytes back when that frees enough room).
        _kept.reserve(2 * _maxBytes + 1);
    }
    if (length <= prefix.size()) {
        _kept.append(prefix.first(length));
    } else {
        _kept.append(prefix);
        _kept.append(content.first(length - prefix.size()));
    }
    if (_sink)
        _sink(line(added).toByteArray());
    _bytes += length;
    _lines.push_back(added);
    while (_bytes > _maxBytes && !_lines.empty()) {
        _bytes -= _lines.front().length;
        _lines.pop_front();
    }
    // Dropped lines leave the buffer once they are at least half of it, so
    // each byte is moved at most once more on average.
    const qint64 firstKept = _lines.empty() ? _keptStart + _kept.size() : _lines.front().start;
    const qsizetype dropped = qsizetype(firstKept - _keptStart);
    if (dropped > 0 && dropped * 2 >= _kept.size()) {
        _kept.remove(0, dropped);
        _keptStart = firstKept;
    }
}

void ProtocolTrace::feed(QByteArray &pending, const char *prefix, QByteArrayView bytes)
{
    if (_maxBytes <= 0)
        return;
    qsizetype start = 0;
    for (;;) {
        const qsizetype lf = bytes.indexOf('\n', start);
        if (lf < 0)
            break;
        QByteArrayView content = bytes.sliced(start, lf - start);
        if (pending.isEmpty()) {
            // The whole line is in this chunk: copied once, into the kept
            // lines.
            if (content.endsWith('\r'))
                content.chop(1);
            add(QByteArrayView(prefix), content);
        } else {
            pending.append(content);
            if (pending.endsWith('\r'))
                pending.chop(1);
            add(pending);
            pending.clear();
        }
        start = lf + 1;
    }
    if (start < bytes.size()) {
        if (pending.isEmpty())
            pending = prefix;
        // A partial line is bounded like a whole one.
        if (pending.size() < _maxBytes)
            pending.append(bytes.sliced(start).first(std::min(bytes.size() - start, _maxBytes - pending.size())));
    }
}

void ProtocolTrace::client(QByteArrayView bytes) { feed(_pendingClient, "C: ", bytes); }

void ProtocolTrace::clientRedacted(const QString &line) { add("C: ", line.toUtf8()); }

void ProtocolTrace::server(QByteArrayView bytes) { feed(_pendingServer, "S: ", bytes); }

void ProtocolTrace::closed()
{
    if (!_pendingClient.isEmpty())
        add(std::exchange(_pendingClient, {}));
    if (!_pendingServer.isEmpty())
        add(std::exchange(_pendingServer, {}));
    add("X");
}

QList<QByteArray> ProtocolTrace::lines() const
{
    QList<QByteArray> lines;
    lines.reserve(qsizetype(_lines.size()));
    for (const Line &kept : _lines)
        lines.append(line(kept).toByteArray());
    return lines;
}

QByteArray ProtocolTrace::text() const
{
    QByteArray out;
    out.reserve(_bytes + qsizetype(_lines.size()));
    for (const Line &kept : _lines)
        out.append(line(kept)).append('\n');
    return out;
}

void ProtocolTrace::clear()
{
    _lines.clear();
    _kept.clear();
    _keptStart = 0;
    _bytes = 0;
    _pendingClient.clear();
    _pendingServer.clear();
}

} // namespace veltrano
