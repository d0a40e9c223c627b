#include "core/net/protocol_trace.h"

namespace veltrano {

ProtocolTrace::ProtocolTrace(qsizetype maxBytes) : _maxBytes(maxBytes) {}

void ProtocolTrace::add(QByteArray line)
{
    if (_maxBytes <= 0)
        return;
    if (line.size() > _maxBytes)
        line.truncate(_maxBytes);
    if (_sink)
        _sink(line);
    _bytes += line.size();
    _lines.push_back(std::move(line));
    while (_bytes > _maxBytes && !_lines.empty()) {
        _bytes -= _lines.front().size();
        _lines.pop_front();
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
        if (pending.isEmpty())
            pending = prefix;
        pending.append(bytes.sliced(start, lf - start));
        if (pending.endsWith('\r'))
            pending.chop(1);
        add(std::move(pending));
        pending.clear();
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

void ProtocolTrace::clientRedacted(const QString &line) { add("C: " + line.toUtf8()); }

void ProtocolTrace::server(QByteArrayView bytes) { feed(_pendingServer, "S: ", bytes); }

void ProtocolTrace::closed()
{
    if (!_pendingClient.isEmpty())
        add(std::exchange(_pendingClient, {}));
    if (!_pendingServer.isEmpty())
        add(std::exchange(_pendingServer, {}));
    add("X");
}

QList<QByteArray> ProtocolTrace::lines() const { return QList<QByteArray>(_lines.begin(), _lines.end()); }

QByteArray ProtocolTrace::text() const
{
    QByteArray out;
    out.reserve(_bytes + qsizetype(_lines.size()));
    for (const QByteArray &line : _lines)
        out.append(line).append('\n');
    return out;
}

void ProtocolTrace::clear()
{
    _lines.clear();
    _bytes = 0;
    _pendingClient.clear();
    _pendingServer.clear();
}

} // namespace veltrano
