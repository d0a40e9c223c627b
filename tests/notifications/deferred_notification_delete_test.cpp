/*
 * Tests the deferred retry of a notification delete: turning a deferral into scheduler input and
 * back, naming its task and state file, deciding which failures may be deferred, and running a
 * retry against a state file. The Retry fixture feeds a manual clock, a temporary folder and
 * counting callbacks into DeferredNotificationDelete::run. Each test can therefore seed the state
 * file, move the clock and then inspect what the action, completion and failure callbacks saw. The
 * state file is expected to read "started" while a delete is in flight and "completed" afterwards.
 * Any other content, or a passed deadline, makes a retry report a failure instead of acting.
 */
#include "domain/mail_failure.h"
#include "notifications/deferred_notification_delete.h"
#include "platform/unavailable_notification_service.h"
#include "support/async_test.h"
#include "support/manual_clock.h"
#include "support/qt_printers.h"
#include "support/recorded_diagnostics.h"
#include "support/recording_background_task_scheduler.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace veltrano::test {
namespace {

// Builds the intent most tests use: a remove on a message identified by account, uid and uid
// validity, which is the only shape the tests accept as deferrable.
MailNotificationIntent imapDelete()
{
    MailNotificationSelection s;
    s.accountId = QStringLiteral("acct-1");
    s.uid = 42;
    s.uidValidity = 7;
    return {s, MailNotificationAction::remove};
}

QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QStringLiteral("<none>");
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    // Creates the parent folder first, because state files live in a pending-deletes subfolder
    // that the code under test may not have made yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // ASSERT_TRUE in a void helper returns from the helper only; the calling test carries on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// One retry's collaborators: what the action did and what was reported.
struct Retry {
    ManualClock clock;
    QTemporaryDir folder;
    // Expires one hour after the clock's start, so advancing exactly 3600 seconds lands on the
    // deadline.
    DeferredNotificationDelete deferred{imapDelete(), clock.now().addSecs(3600)};
    // Each Retry has its own temporary folder, so state written by one case never reaches another.
    QString stateFile = deferred.stateFile(folder.path());
    int actions = 0;
    int completions = 0;
    QStringList failures;
    // Runs inside the action after it is counted; tests replace it with a throwing lambda to make
    // the delete fail in a chosen way.
    std::function<void()> actionFails = [] {};

    // Runs one retry and returns its result; the tests expect false only when the retry should be
    // deferred again.
    bool run()
    {
        auto action = [this](MailNotificationIntent) -> QCoro::Task<void> {
            ++actions;
            actionFails();
            co_return;
        };
        auto complete = [this](MailNotificationIntent) -> QCoro::Task<void> {
            ++completions;
            throw StateError(QStringLiteral("no notices here")); // swallowed
            co_return;
        };
        // Records messages only for Failure types; every failure the tests provoke is one.
        auto failure = [this](MailNotificationIntent, std::exception_ptr error) -> QCoro::Task<void> {
            try {
                std::rethrow_exception(error);
            } catch (const Failure &f) {
                failures << f.message();
            }
            throw StateError(QStringLiteral("no notices here")); // swallowed
            co_return;
        };
        // Passes the same manual clock, so expiry is judged against the time the test has set.
        return runTask(deferred.run(action, stateFile, complete, failure, clock));
    }
};

TEST(DeferredNotificationDelete, InputRoundTripsAndRejectsEveryOtherShape)
{
    // A timestamp with milliseconds checks that toInput keeps the expiry exactly, as an integer,
    // without rounding.
    const DeferredNotificationDelete deferred(imapDelete(), QDateTime::fromMSecsSinceEpoch(1'800'000'000'123, Qt::UTC));
    const QVariantMap input = deferred.toInput();
    EXPECT_EQ(input.value(QStringLiteral("expiresAt")).toLongLong(), 1'800'000'000'123);
    const auto back = DeferredNotificationDelete::fromInput(input);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->intent(), imapDelete());
    EXPECT_EQ(back->expiresAt(), deferred.expiresAt());

    MailNotificationSelection graph;
    graph.accountId = QStringLiteral("acct-1");
    graph.graphId = QStringLiteral("AAMk");
    MailNotificationSelection noAccount = imapDelete().selection;
    noAccount.accountId.reset();
    noAccount.monitor = QStringLiteral("monitor_0123456789");
    auto withValue = [&](const QString &key, const QVariant &value) {
        QVariantMap changed = input;
        changed.insert(key, value);
        return changed;
    };
    // Each case changes one thing from a valid input: an absent or empty map, an expiry of the
    // wrong type, a selection that isn't a string or doesn't parse, and selections that parse but
    // aren't an IMAP message under an account.
    const struct {
        const char *name;
        std::optional<QVariantMap> input;
    } cases[] = {
        {"absent", std::nullopt},
        {"empty", QVariantMap{}},
        {"expiry as text", withValue(QStringLiteral("expiresAt"), QStringLiteral("1800000000123"))},
        {"expiry as real", withValue(QStringLiteral("expiresAt"), 1.8e12)},
        {"selection as bytes", withValue(QStringLiteral("selection"), QByteArray("{}"))},
        {"selection not parsing", withValue(QStringLiteral("selection"), QStringLiteral("{\"u\":1}"))},
        {"graph selection", withValue(QStringLiteral("selection"), graph.encode())},
        {"monitor only", withValue(QStringLiteral("selection"), noAccount.encode())},
    };
    for (const auto &c : cases)
        EXPECT_FALSE(DeferredNotificationDelete::fromInput(c.input)) << c.name;
}

TEST(DeferredNotificationDelete, NamesOneTaskPerMessageAndOneStateFilePerDeferral)
{
    const DeferredNotificationDelete first(imapDelete(), QDateTime::fromMSecsSinceEpoch(1000, Qt::UTC));
    const DeferredNotificationDelete second(imapDelete(), QDateTime::fromMSecsSinceEpoch(2000, Qt::UTC));
    // The task name depends only on the selection, so deferrals of the same message share one
    // scheduler task, while their state files differ by expiry.
    const QString name = DeferredNotificationDelete::uniqueTaskName(imapDelete().selection);
    EXPECT_TRUE(name.startsWith(QStringLiteral("veltrano.pending-delete.v1.")));
    // Only the length of the part after the prefix is checked, 64 characters.
    EXPECT_EQ(name.size(), QStringLiteral("veltrano.pending-delete.v1.").size() + 64);
    EXPECT_NE(first.stateFile(QStringLiteral("/s")), second.stateFile(QStringLiteral("/s")));
    EXPECT_TRUE(first.stateFile(QStringLiteral("/s")).startsWith(QStringLiteral("/s/pending-deletes/")));
    EXPECT_TRUE(first.stateFile(QStringLiteral("/s")).endsWith(QStringLiteral(".state")));
}

TEST(DeferredNotificationDelete, OnlyAnImapDeleteThatCouldNotSignInIsDeferred)
{
    const auto unavailable = std::make_exception_ptr(MailSignInUnavailable());
    // Only MailSignInUnavailable on an IMAP remove qualifies; a rejected sign-in, another
    // MailFailure, another action and a graph-addressed message are each refused.
    EXPECT_TRUE(canDeferNotificationDelete(imapDelete(), unavailable));
    EXPECT_FALSE(canDeferNotificationDelete(imapDelete(), std::make_exception_ptr(MailSignInRejected())));
    EXPECT_FALSE(canDeferNotificationDelete(imapDelete(), std::make_exception_ptr(MailFailure(QStringLiteral("x"), true))));
    MailNotificationIntent markRead = imapDelete();
    markRead.action = MailNotificationAction::markRead;
    EXPECT_FALSE(canDeferNotificationDelete(markRead, unavailable));
    MailNotificationIntent graph = imapDelete();
    graph.selection.uid.reset();
    graph.selection.uidValidity.reset();
    graph.selection.graphId = QStringLiteral("AAMk");
    EXPECT_FALSE(canDeferNotificationDelete(graph, unavailable));
}

TEST(DeferredNotificationDelete, RetryDeletesOnceAndRecordsCompletion)
{
    Retry retry;
    EXPECT_TRUE(retry.run());
    EXPECT_EQ(retry.actions, 1);
    EXPECT_EQ(retry.completions, 1);
    // After the first run the state file reads exactly "completed".
    EXPECT_EQ(readAll(retry.stateFile), QStringLiteral("completed"));
    // A repeated task finds the completed file and does nothing.
    EXPECT_TRUE(retry.run());
    EXPECT_EQ(retry.actions, 1);
    // The second run neither acts again nor reports the completed delete as a failure.
    EXPECT_TRUE(retry.failures.isEmpty());
}

TEST(DeferredNotificationDelete, ExpiredOrUnconfirmedDeletesReportAndTouchNothing)
{
    const QString unconfirmed =
        QStringLiteral("The move could not be confirmed. Check Inbox and Trash before trying again.");
    // Any state other than exactly "completed" means a delete may already have begun, so the retry
    // reports the move as unconfirmed and does not act. Even a trailing newline or an empty file
    // counts as unconfirmed.
    const struct {
        const char *name;
        std::optional<QByteArray> stateFile;
        qint64 advanceSecs;
        QString report;
    } cases[] = {
        {"expired", std::nullopt, 3600, QStringLiteral("The pending delete expired.")},
        {"started earlier", QByteArray("started"), 0, unconfirmed},
        {"corrupt state", QByteArray("compl\xff"), 0, unconfirmed},
        {"empty state", QByteArray(), 0, unconfirmed},
        {"completed with a line break", QByteArray("completed\n"), 0, unconfirmed},
    };
    for (const auto &c : cases) {
        Retry retry;
        if (c.stateFile)
            writeFile(retry.stateFile, *c.stateFile);
        // For the expired case the clock moves by the full one-hour lifetime, so reaching the
        // deadline itself counts as expired.
        retry.clock.advance(std::chrono::seconds(c.advanceSecs));
        EXPECT_TRUE(retry.run()) << c.name;
        EXPECT_EQ(retry.actions, 0) << c.name;
        EXPECT_EQ(retry.failures, QStringList{c.report}) << c.name;
        // The file is left as found: an absent one is not created, and a seeded one still exists
        // afterwards.
        EXPECT_EQ(QFile::exists(retry.stateFile), c.stateFile.has_value()) << c.name;
    }
}

TEST(DeferredNotificationDelete, AFailedRetryIsDeferredAgainOnlyWhenTheServiceWasUnavailable)
{
    Retry again;
    again.actionFails = [] { throw MailSignInUnavailable(); };
    // A sign-in that is unavailable again returns false, writes no state file and reports nothing,
    // so the delete can be deferred anew.
    EXPECT_FALSE(again.run());
    EXPECT_FALSE(QFile::exists(again.stateFile));
    EXPECT_TRUE(again.failures.isEmpty());

    Retry final;
    final.actionFails = [] { throw MailMoveUncertain(); };
    // Any other failure returns true, leaves the "started" marker behind and reports the failure's
    // message.
    EXPECT_TRUE(final.run());
    EXPECT_EQ(readAll(final.stateFile), QStringLiteral("started"));
    EXPECT_EQ(final.failures, QStringList{MailMoveUncertain().message()});
    // The uncertain move is never tried again.
    EXPECT_TRUE(final.run());
    EXPECT_EQ(final.actions, 1);
}

TEST(DeferredNotificationDelete, DeferringRegistersOneRetryOrFailsWithoutAScheduler)
{
    ManualClock clock;
    RecordingBackgroundTaskScheduler scheduler;
    // The handlers factory returns empty handlers; only the registration is observed here.
    runTask(deferNotificationDelete(imapDelete(), scheduler, [] { return BackgroundTaskHandlers{}; }, clock));
    ASSERT_EQ(scheduler.registered.size(), 1);
    EXPECT_EQ(scheduler.registered[0].uniqueName, DeferredNotificationDelete::uniqueTaskName(imapDelete().selection));
    EXPECT_EQ(scheduler.registered[0].taskName, background_task::pendingDelete);
    const auto deferred = DeferredNotificationDelete::fromInput(scheduler.registered[0].input);
    ASSERT_TRUE(deferred);
    // The registered deferral expires 86,400 seconds, one day, after the clock's current time.
    EXPECT_EQ(deferred->expiresAt(), clock.now().addSecs(86'400));

    UnavailableBackgroundTaskScheduler none;
    // With no scheduler available, deferring throws StateError.
    EXPECT_THROW(runTask(deferNotificationDelete(imapDelete(), none, {}, clock)), StateError);
}

TEST(DeferredNotificationDelete, PendingDeleteTaskDropsBadInputAndLogsTheOutcome)
{
    RecordedDiagnostics diagnostics;
    ManualClock clock;
    QTemporaryDir folder;
    UnavailableNotificationService service;
    MailNotifications notifications(service);
    int actions = 0;
    auto action = [&actions](MailNotificationIntent) -> QCoro::Task<void> {
        ++actions;
        co_return;
    };
    // A numeric selection fails fromInput; the task still returns true and never runs the action,
    // so bad input is dropped rather than retried.
    EXPECT_TRUE(runTask(runPendingDeleteTask(QVariantMap{{QStringLiteral("selection"), 5}}, folder.path(), action,
                                             notifications, clock)));
    EXPECT_EQ(actions, 0);

    const DeferredNotificationDelete deferred(imapDelete(), clock.now().addSecs(60));
    // A valid input runs the action, writes "completed" and logs the completion event, even though
    // notifications go to a service that is unavailable.
    EXPECT_TRUE(runTask(runPendingDeleteTask(deferred.toInput(), folder.path(), action, notifications, clock)));
    EXPECT_EQ(actions, 1);
    EXPECT_EQ(readAll(deferred.stateFile(folder.path())), QStringLiteral("completed"));
    EXPECT_TRUE(diagnostics.text().contains("notification_delete_retry_complete"));

    clock.advance(std::chrono::seconds(61));
    // This deferral's expiry differs from the earlier one, so it gets its own state file and the
    // earlier "completed" file doesn't apply. It is already past expiry, so the action count stays
    // at one.
    const DeferredNotificationDelete late(imapDelete(), clock.now().addSecs(-1));
    EXPECT_TRUE(runTask(runPendingDeleteTask(late.toInput(), folder.path(), action, notifications, clock)));
    EXPECT_EQ(actions, 1);
    EXPECT_TRUE(diagnostics.text().contains("notification_delete_retry_failed"));
    // The failure is logged with the MailFailure type name.
    EXPECT_TRUE(diagnostics.text().contains("MailFailure"));
}

} // namespace
} // namespace veltrano::test
