#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace veltrano::bench {

// The process's resident set in KiB ("VmRSS" of /proc/self/status), or 0
// where that file cannot be read.
inline long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return 0;
}

} // namespace veltrano::bench
