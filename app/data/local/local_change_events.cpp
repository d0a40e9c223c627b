#include "data/local/local_change_events.h"

namespace veltrano {

void LocalChangeEvents::notify()
{
    if (_closed)
        return;
    // Queued calls to one receiver run in the order they were posted, so a
    // later close() is delivered after this event.
    QMetaObject::invokeMethod(this, [this] { Q_EMIT changed(); }, Qt::QueuedConnection);
}

void LocalChangeEvents::close()
{
    if (_closed)
        return;
    _closed = true;
    QMetaObject::invokeMethod(this, [this] { Q_EMIT closed(); }, Qt::QueuedConnection);
}

} // namespace veltrano
