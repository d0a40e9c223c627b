/*
 * Tests MailNotifications over a gated fake service whose initialize and show calls block until
 * the test opens a gate, so overlapping calls can be observed while they wait. Concurrent
 * initialize calls are expected to share one attempt and its outcome, a failed attempt to be
 * retried by the next call, and a success to be kept. Posts are expected to run strictly one at a
 * time, each unaffected by the failure or refusal of the post before it. The notice built for a
 * selection carries that selection's encoded payload, group key and id.
 */
#include "core/errors.h"
#include "notifications/mail_notification_ids.h"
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

    // Posts wait at their own gate; a title "fail" fails, "refuse" answers false.
    QCoro::Task<bool> show(NotificationNotice notice) override
    {
        shown.push_back(notice);
        auto released = postGate.pass();
        co_await released;
        if (notice.title == QStringLiteral("fail"))
            throw StateError(QStringLiteral("The notice could not be shown."));
        co_return notice.title != QStringLiteral("refuse");
    }

    void end(bool failing)
    {
        // fail is set before the gate opens, so every call waiting on this attempt sees the same
        // outcome.
        fail = failing;
        gate.open();
    }

    int attempts = 0;
    bool fail = false;
    TestGate gate;
    // Each notice is recorded on entry, before its gate, so the size tells how many posts have
    // started.
    std::vector<NotificationNotice> shown;
    TestGate postGate;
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
    // The second call arrives while the first attempt waits at the gate, so no second attempt
    // starts.
    EXPECT_EQ(service.attempts, 1);
    service.end(true);
    ASSERT_TRUE(waitUntil([&] { return !first.isEmpty() && !second.isEmpty(); }));
    EXPECT_EQ(first, QStringLiteral("Notifications are switched off."));
    // Both callers get the one failure message.
    EXPECT_EQ(second, first);

    QString third, fourth;
    auto c = record(notifications, third);
    // The earlier failure isn't kept: the next call starts a second attempt.
    EXPECT_EQ(service.attempts, 2);
    service.end(false);
    ASSERT_TRUE(waitUntil([&] { return !third.isEmpty(); }));
    EXPECT_EQ(third, QStringLiteral("ok"));

    // After a success every call completes at once, without a new attempt.
    auto d = record(notifications, fourth);
    EXPECT_EQ(fourth, QStringLiteral("ok"));
    EXPECT_EQ(service.attempts, 2);
}

QCoro::Task<void> post(MailNotifications &notifications, QString title, QString &outcome)
{
    MailNotificationSelection selection;
    selection.accountId = QStringLiteral("acct");
    selection.uid = 5;
    selection.uidValidity = 9;
    try {
        const bool posted = co_await notifications.showNewMailForSelection(selection, QStringLiteral("Hi"), title);
        outcome = posted ? QStringLiteral("posted") : QStringLiteral("refused");
    } catch (const Failure &e) {
        outcome = e.message();
    }
}

TEST(MailNotifications, PostsRunOneAfterAnotherAndAFailedOneStopsNoLaterOne)
{
    GatedService service;
    MailNotifications notifications(service);
    QString first, second, third;
    auto a = post(notifications, QStringLiteral("fail"), first);
    auto b = post(notifications, QStringLiteral("refuse"), second);
    auto c = post(notifications, QStringLiteral("Ann · me@example.com"), third);
    ASSERT_EQ(service.shown.size(), 1u);
    for (std::size_t posts = 1; posts <= 3; ++posts) {
        // Waits until exactly one post is parked and checks that no later post has entered show.
        // Opening the gate releases that post and lets the next one in.
        ASSERT_TRUE(waitUntil([&] { return service.postGate.waiting() == 1; }));
        EXPECT_EQ(service.shown.size(), posts) << "a post started before the one ahead of it ended";
        service.postGate.open();
    }
    ASSERT_TRUE(waitUntil([&] { return !third.isEmpty(); }));
    EXPECT_EQ(first, QStringLiteral("The notice could not be shown."));
    EXPECT_EQ(second, QStringLiteral("refused"));
    EXPECT_EQ(third, QStringLiteral("posted"));

    const NotificationNotice &notice = service.shown.back();
    EXPECT_EQ(notice.title, QStringLiteral("Ann · me@example.com"));
    EXPECT_EQ(notice.body, QStringLiteral("Hi"));
    // The payload is the selection's encoding, with neither monitor nor key.
    EXPECT_EQ(notice.payload, QStringLiteral("{\"a\":\"acct\",\"u\":5,\"v\":9}"));
    // Group key and id are derived from the parsed payload, so the notice's fields all describe
    // the same selection.
    EXPECT_EQ(notice.groupKey, mail_notification_ids::groupKeyForSelection(*MailNotificationSelection::parse(notice.payload)));
    EXPECT_EQ(notice.id, mail_notification_ids::notificationId(*MailNotificationSelection::parse(notice.payload)));
}

TEST(MailNotifications, TheBuiltInServiceAlwaysFailsAndPostsNothing)
{
    UnavailableNotificationService service;
    MailNotifications notifications(service);
    QString outcome;
    runTask(post(notifications, QStringLiteral("Ann"), outcome));
    // The post ends as refused rather than as a failure.
    EXPECT_EQ(outcome, QStringLiteral("refused"));
    // Two calls give the same message, so a failed initialize is reported alike each time.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(failureMessage([&] { runTask(notifications.initialize()); }),
                  QStringLiteral("Notifications are not available on this system."));
}

} // namespace
} // namespace veltrano::test
