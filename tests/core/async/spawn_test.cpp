/*
 * Tests spawn, which runs a task that nobody awaits and hands any exception the task ends with to
 * a reporter. ManualClock decides, through advance(), when a sleeping task resumes. The default
 * reporter is checked by installing a Qt message handler that collects warnings into a file-level
 * list while two failing tasks are spawned.
 */
#include "core/async/spawn.h"
#include "core/net/net_error.h"
#include "support/manual_clock.h"
#include "support/async_test.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace std::chrono_literals;

namespace veltrano::async {
namespace {

QCoro::Task<int> failing(ManualClock &clock, bool suspendFirst)
{
    if (suspendFirst)
        co_await clock.sleep(1ms);
    throw net::NetError(net::NetErrorKind::Timeout, net::NetStage::Command, QStringLiteral("The server did not respond in time."));
}

QCoro::Task<int> succeeding(ManualClock &clock)
{
    co_await clock.sleep(1ms);
    co_return 7;
}

TEST(Spawn, ReportsTheFailureOfATaskNobodyAwaits)
{
    struct Case {
        const char *name;
        bool suspendFirst;
    };
    // The failure must reach the reporter both when the task throws while spawn starts it and when
    // it throws after the clock resumes it.
    for (const Case &c : {Case{"throws before its first suspension", false}, Case{"throws after resuming", true}}) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        std::exception_ptr reported;
        int reports = 0;
        spawn(failing(clock, c.suspendFirst), [&](std::exception_ptr failure) {
            reported = failure;
            ++reports;
        });
        clock.advance(1ms);
        // The test waits for a report instead of checking at once, then rethrows it to prove the
        // original NetError was passed through and not a wrapper.
        ASSERT_TRUE(test::waitUntil([&] { return reports > 0; }));
        try {
            std::rethrow_exception(reported);
        } catch (const net::NetError &error) {
            EXPECT_EQ(error.kind(), net::NetErrorKind::Timeout);
        } catch (...) {
            ADD_FAILURE() << "the original exception was not reported";
        }
        EXPECT_EQ(reports, 1);
    }

    ManualClock clock;
    bool reported = false;
    spawn(succeeding(clock), [&](std::exception_ptr) { reported = true; });
    clock.advance(1ms);
    // A task that succeeds must never call the reporter; a false result after 50 ms of waiting
    // shows that it was not called.
    EXPECT_FALSE(test::waitUntil([&] { return reported; }, 50ms));
}

// Set only while the default-reporter test has its handler installed; captureWarning ignores
// messages while it is null.
QStringList *capturedWarnings = nullptr;

void captureWarning(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (capturedWarnings && type == QtWarningMsg)
        capturedWarnings->append(message);
}

TEST(Spawn, TheDefaultReporterLogsTheKindButNeverTheMessage)
{
    QStringList warnings;
    capturedWarnings = &warnings;
    const QtMessageHandler previous = qInstallMessageHandler(captureWarning);
    auto throwing = [](std::exception_ptr failure) -> QCoro::Task<void> {
        std::rethrow_exception(failure);
        co_return;
    };
    // The coroutine rethrows before any suspension, so each failure is reported before the
    // previous handler is restored.
    spawn(throwing(std::make_exception_ptr(
        net::NetError(net::NetErrorKind::Tls, net::NetStage::SignIn, QStringLiteral("AUTH PLAIN hunter2 refused")))));
    spawn(throwing(std::make_exception_ptr(std::runtime_error("token=hunter2"))));
    qInstallMessageHandler(previous);
    capturedWarnings = nullptr;

    ASSERT_EQ(warnings.size(), 2);
    // The warning names the exception type and, for NetError, its kind and stage, but the message
    // text must appear in neither warning.
    EXPECT_TRUE(warnings[0].contains(QStringLiteral("veltrano::net::NetError (Tls at SignIn)"))) << warnings[0].toStdString();
    EXPECT_TRUE(warnings[1].contains(QStringLiteral("std::runtime_error"))) << warnings[1].toStdString();
    for (const QString &warning : warnings)
        EXPECT_FALSE(warning.contains(QStringLiteral("hunter2"))) << warning.toStdString();
}

} // namespace
} // namespace veltrano::async
