#pragma once

#include <QCoroTask>
#include <QString>

namespace veltrano {

// Operating-system notifications. On the Windows product nothing backs this
// and initialise() fails; the Linux host behaves the same way.
class NotificationService {
public:
    virtual ~NotificationService() = default;
    virtual QCoro::Task<void> initialize() = 0;
};

} // namespace veltrano
