#pragma once
// Mail notifications of the operating system. Start-up initialises them
// once and ignores a failure; on the product's platform initialising always
// fails, and new mail is signalled through WindowsUnreadIndicator instead.
//
// initialize() runs the service's initialisation once: while an attempt is
// running, or after one succeeded, every call completes with that attempt
// (its success or its failure). A failed attempt is forgotten, so the next
// call tries again.

#include "platform/notification_service.h"

#include <QCoroTask>

#include <memory>

namespace veltrano {

class MailNotifications {
public:
    // The service must outlive every initialize() call.
    explicit MailNotifications(NotificationService &service);
    ~MailNotifications();
    MailNotifications(const MailNotifications &) = delete;
    MailNotifications &operator=(const MailNotifications &) = delete;

    QCoro::Task<void> initialize();

private:
    struct Attempt;
    struct State;
    std::shared_ptr<State> _state;
};

} // namespace veltrano
