#include "core/errors.h"
#include "notifications/mail_notifications.h"
#include "platform/unavailable_notification_service.h"
#include "support/async_test.h"
#include "support/failure_of.h"
#include "support/qt_printers.h"
#include "support/test_gate.h"

#include <gtest/gtest.h>

namespace veltrano::test {
namespace {

// A service whose attempts wait until the test ends them, succeeding or
// failing as the test decides at that moment.
class GatedService : public NotificationService {
public:
    QCoro::Task<void> initialize() override
    {
        ++attempts;
        auto released = gate.pass();
        co_await released;
        if (fail)
            throw StateError(QStringLiteral("Notifications are switched off."));
    }

    void end(bool failing)
    {
        fail = failing;
        gate.open();
    }

    int attempts = 0;
    bool fail = false;
    TestGate gate;
};

// Starts a call and records how it ended: "ok", its failure, or "" while it runs.
QCoro::Task<void> record(MailNotifications &notifications, QString &outcome)
{
    try {
        co_await notifications.initialize();
        outcome = QStringLiteral("ok");
    } catch (const Failure &e) {
        outcome = e.message();
    }
}

TEST(MailNotifications, CallsDuringAnAttemptShareItAndAFailedAttemptIsTriedAgain)
{
    GatedService service;
    MailNotifications notifications(service);

    QString first, second;
    auto a = record(notifications, first);
    auto b = record(notifications, second);
    EXPECT_EQ(service.attempts, 1);
    service.end(true);
    ASSERT_TRUE(waitUntil([&] { return !first.isEmpty() && !second.isEmpty(); }));
    EXPECT_EQ(first, QStringLiteral("Notifications are switched off."));
    EXPECT_EQ(second, first);

    QString third, fourth;
    auto c = record(notifications, third);
    EXPECT_EQ(service.attempts, 2);
    service.end(false);
    ASSERT_TRUE(waitUntil([&] { return !third.isEmpty(); }));
    EXPECT_EQ(third, QStringLiteral("ok"));

    // After a success every call completes at once, without a new attempt.
    auto d = record(notifications, fourth);
    EXPECT_EQ(fourth, QStringLiteral("ok"));
    EXPECT_EQ(service.attempts, 2);
}

TEST(MailNotifications, TheBuiltInServiceAlwaysFails)
{
    UnavailableNotificationService service;
    MailNotifications notifications(service);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(failureMessage([&] { runTask(notifications.initialize()); }),
                  QStringLiteral("Notifications are not available on this system."));
}

} // namespace
} // namespace veltrano::test
