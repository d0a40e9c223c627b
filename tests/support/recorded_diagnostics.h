#pragma once
// Points the diagnostics log at a temporary folder for the life of the
// object, so a test can read back the events its code recorded; afterwards
// the log is flushed and pointed nowhere again.

#include "diagnostics/diagnostic_log.h"
#include "support/async_test.h"

#include <QFile>
#include <QList>
#include <QTemporaryDir>

namespace veltrano::test {

class RecordedDiagnostics {
public:
    RecordedDiagnostics() { DiagnosticLog::setSupportFolder(_folder.path()); }
    ~RecordedDiagnostics()
    {
        runTask(DiagnosticLog::flush());
        DiagnosticLog::setSupportFolder(QString());
    }
    RecordedDiagnostics(const RecordedDiagnostics &) = delete;
    RecordedDiagnostics &operator=(const RecordedDiagnostics &) = delete;

    bool isValid() const { return _folder.isValid(); }

    // Everything recorded so far, as the file holds it.
    QByteArray text()
    {
        runTask(DiagnosticLog::flush());
        QFile file(DiagnosticLog::logFilePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // One JSON text per event, in order.
    QList<QByteArray> lines()
    {
        QList<QByteArray> all = text().split('\n');
        all.removeAll(QByteArray());
        return all;
    }

private:
    QTemporaryDir _folder;
};

} // namespace veltrano::test
