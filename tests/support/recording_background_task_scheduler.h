#pragma once
// A background task scheduler that records its entry point and the one-off
// tasks registered with it, so a test can run them as the system would.
// `refuse` makes initialize() fail like the product's scheduler.

#include "platform/background_task_scheduler.h"

#include <QList>

namespace veltrano {

class RecordingBackgroundTaskScheduler : public BackgroundTaskScheduler {
public:
    struct Registered {
        QString uniqueName;
        QString taskName;
        QVariantMap input;
    };

    QCoro::Task<void> initialize(BackgroundTaskEntryPoint entryPoint) override
    {
        if (refuse)
            throw StateError(QStringLiteral("Background tasks are not available on this system."));
        this->entryPoint = std::move(entryPoint);
        co_return;
    }
    QCoro::Task<void> registerOneOff(QString uniqueName, QString taskName, QVariantMap input) override
    {
        registered.append({std::move(uniqueName), std::move(taskName), std::move(input)});
        co_return;
    }

    bool refuse = false;
    BackgroundTaskEntryPoint entryPoint;
    QList<Registered> registered;
};

} // namespace veltrano
