/*
 * Tests runOnWorker, which calls a function with the given arguments on another thread. The
 * awaiting coroutine gets back the function's result or its original exception.
 */
#include "core/async/worker.h"
#include "core/errors.h"
#include "core/net/net_error.h"
#include "support/async_test.h"

#include <QThread>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace veltrano::async {
namespace {

TEST(Worker, RunsOnAnotherThreadWithItsOwnCopyAndReturnsTheValue)
{
    QByteArray input("body");
    // The lambda takes bytes by value and appends to it; input still reading "body" shows that the
    // worker had its own copy.
    const auto [thread, output] = test::runTask(runOnWorker(
        [](QByteArray bytes) {
            bytes.append(" parsed");
            return std::pair(QThread::currentThread(), bytes);
        },
        input));
    EXPECT_NE(thread, QThread::currentThread());
    EXPECT_EQ(output, "body parsed");
    EXPECT_EQ(input, "body");
}

TEST(Worker, RethrowsTheOriginalExceptionInTheAwaitingCoroutine)
{
    // Value and void workers take different paths through QFuture.
    try {
        // The int parameter makes this a value-returning worker, while the next lambda takes
        // nothing and returns void. Both must rethrow the original type and message.
        test::runTask(runOnWorker([](int) -> int { throw FormatError(QStringLiteral("The message body is malformed.")); }, 1));
        ADD_FAILURE() << "no exception";
    } catch (const FormatError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("The message body is malformed."));
    }
    try {
        test::runTask(runOnWorker([] { throw net::NetError(net::NetErrorKind::Limit, net::NetStage::Read, QStringLiteral("Too long.")); }));
        ADD_FAILURE() << "no exception";
    } catch (const net::NetError &error) {
        EXPECT_EQ(error.kind(), net::NetErrorKind::Limit);
    }
}

} // namespace
} // namespace veltrano::async
