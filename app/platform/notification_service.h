#pragma once

#include <QCoroTask>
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
};

} // namespace veltrano
