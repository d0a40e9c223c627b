#pragma once

#include "core/errors.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <cstdint>

namespace veltrano {

// One notice as the operating system shows it. `payload` comes back with a
// response to it; `id` replaces an earlier notice with the same id.
struct NotificationNotice {
    std::int32_t id = 0;
    QString title;
    QString body;
    QString payload;
    QString groupKey;
};

// Operating-system notifications. On the Windows product nothing backs this:
// initialise() fails and show() answers false; the Linux host behaves the
// same way.
class NotificationService {
public:
    virtual ~NotificationService() = default;
    virtual QCoro::Task<void> initialize() = 0;
    // True when the notice was posted, false when the system refused it.
    virtual QCoro::Task<bool> show(NotificationNotice notice) = 0;
    // Removes a shown notice; and the ids of the notices shown now. Only
    // called after initialize() succeeded, which never happens on the
    // product's platform; services without them refuse.
    virtual QCoro::Task<void> cancel(std::int32_t id)
    {
        (void)id;
        throw StateError(QStringLiteral("Notifications are not available on this system."));
        co_return;
    }
    virtual QCoro::Task<QList<std::int32_t>> activeIds()
    {
        throw StateError(QStringLiteral("Notifications are not available on this system."));
        co_return {};
    }
};

} // namespace veltrano
