#pragma once
// The application's built-in NotificationService: nothing backs operating-
// system notifications on the product's platform, so initialising always
// fails and new mail is signalled through the window-status channel instead.

#include "core/errors.h"
#include "platform/notification_service.h"

namespace veltrano {

class UnavailableNotificationService : public NotificationService {
public:
    QCoro::Task<void> initialize() override
    {
        throw StateError(QStringLiteral("Notifications are not available on this system."));
        co_return;
    }
    // Nothing is shown; new mail reaches the user through the window status.
    QCoro::Task<bool> show(NotificationNotice) override { co_return false; }
};

} // namespace veltrano
