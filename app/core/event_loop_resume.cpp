#include "core/event_loop_resume.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QPointer>

namespace veltrano {

namespace {

class ResumeEvent : public QEvent {
public:
    explicit ResumeEvent(std::coroutine_handle<> handle) : QEvent(type()), handle(handle) {}
    static QEvent::Type type()
    {
        static const auto registered = QEvent::Type(QEvent::registerEventType());
        return registered;
    }
    std::coroutine_handle<> handle;
};

// Receives the resume events; one per application, its child.
class Resumer : public QObject {
public:
    using QObject::QObject;
    bool event(QEvent *event) override
    {
        if (event->type() != ResumeEvent::type())
            return QObject::event(event);
        static_cast<ResumeEvent *>(event)->handle.resume();
        return true;
    }
};

Resumer *resumer()
{
    // Made again for an application created after an earlier one ended.
    static QPointer<Resumer> made;
    if (!made)
        made = new Resumer(QCoreApplication::instance());
    return made;
}

} // namespace

void resumeFromEventLoop(std::coroutine_handle<> handle)
{
    Q_ASSERT(QCoreApplication::instance());
    QMetaObject::invokeMethod(QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
}

void resumeAfterPostedEvents(std::coroutine_handle<> handle)
{
    Q_ASSERT(QCoreApplication::instance());
    // Events of one priority are handled in the order they were posted.
    QCoreApplication::postEvent(resumer(), new ResumeEvent(handle), Qt::LowEventPriority);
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
