#pragma once
// The operating system's scheduler of background tasks. The scheduler runs
// its tasks in a worker of its own by calling the entry point it was
// initialised with; the entry point hands it a task handler and a stop
// handler. A task handler answers true when the task is finished (also when
// it was dropped as malformed) and false to be run again later.
//
// Nothing backs this on the product's platform: UnavailableBackgroundTask-
// Scheduler fails to initialise, so nothing is ever registered.

#include "core/errors.h"

#include <QCoroTask>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace veltrano {

struct BackgroundTaskHandlers {
    std::function<QCoro::Task<bool>(QString taskName, std::optional<QVariantMap> input)> task;
    std::function<void()> stop;
};

using BackgroundTaskEntryPoint = std::function<BackgroundTaskHandlers()>;

class BackgroundTaskScheduler {
public:
    virtual ~BackgroundTaskScheduler() = default;
    virtual QCoro::Task<void> initialize(BackgroundTaskEntryPoint entryPoint) = 0;
    // A one-off task; a task already registered under `uniqueName` is
    // replaced.
    virtual QCoro::Task<void> registerOneOff(QString uniqueName, QString taskName, QVariantMap input) = 0;
};

class UnavailableBackgroundTaskScheduler : public BackgroundTaskScheduler {
public:
    QCoro::Task<void> initialize(BackgroundTaskEntryPoint) override
    {
        throw StateError(QStringLiteral("Background tasks are not available on this system."));
        co_return;
    }
    QCoro::Task<void> registerOneOff(QString, QString, QVariantMap) override
    {
        throw StateError(QStringLiteral("Background tasks are not available on this system."));
        co_return;
    }
};

} // namespace veltrano
