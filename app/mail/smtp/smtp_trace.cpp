/*
 * Keeps a bounded line trace. addLines splits bytes at LF, drops a trailing CR and prefixes each
 * line. add stores the line and evicts the oldest lines until the byte total fits _maxBytes, and
 * text joins what is left with LF.
 */
#include "mail/smtp/smtp_trace.h"

namespace veltrano::smtp {

void SmtpTrace::addLines(const char *prefix, QByteArrayView bytes)
{
    if (_maxBytes <= 0)
        return;
    while (!bytes.isEmpty()) {
        const qsizetype lf = bytes.indexOf('\n');
        QByteArrayView line = lf < 0 ? bytes : bytes.first(lf);
        bytes = lf < 0 ? QByteArrayView() : bytes.sliced(lf + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        add(prefix + line.toByteArray());
    }
}

void SmtpTrace::add(QByteArray line)
{
    if (_maxBytes <= 0)
        return;
    // A line longer than the bound is cut to it, so that line alone can fill the trace.
    if (line.size() > _maxBytes)
        line.truncate(_maxBytes);
    _bytes += line.size();
    _lines.push_back(std::move(line));
    while (_bytes > _maxBytes) {
        _bytes -= _lines.front().size();
        _lines.pop_front();
    }
}

QByteArray SmtpTrace::text() const
{
    QByteArray out;
    for (const QByteArray &line : _lines)
        out.append(line).append('\n');
    return out;
}

} // namespace veltrano::smtp
