#include "core/event_loop_resume.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace veltrano {

void resumeFromEventLoop(std::coroutine_handle<> handle)
{
    Q_ASSERT(QCoreApplication::instance());
    QMetaObject::invokeMethod(QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
}

void resumeFromEventLoop(std::coroutine_handle<> handle, std::weak_ptr<const void> alive)
{
    Q_ASSERT(QCoreApplication::instance());
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [handle, alive = std::move(alive)] {
            if (!alive.expired())
                handle.resume();
        },
        Qt::QueuedConnection);
}

} // namespace veltrano
