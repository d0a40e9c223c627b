#include "core/async/async_mutex.h"
#include "core/errors.h"
#include "support/async_test.h"

#include <QCoroTask>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace veltrano::async {
namespace {

const auto alive = std::make_shared<int>(0);

// A flow that holds the mutex across two suspensions, like a read and a write.
QCoro::Task<void> criticalSection(AsyncMutex &mutex, std::vector<std::string> &trace, std::string name)
{
    trace.push_back(name + " asks");
    const AsyncMutex::Lock lock = co_await mutex.lock();
    trace.push_back(name + " enters");
    const YieldToEventLoop later{alive}; // named: GCC 12 destroys some operand temporaries twice
    co_await later;
    co_await later;
    trace.push_back(name + " leaves");
}

TEST(AsyncMutex, SerialisesFlowsInArrivalOrder)
{
    AsyncMutex mutex;
    std::vector<std::string> trace;
    auto all = [&]() -> QCoro::Task<void> {
        auto a = criticalSection(mutex, trace, "a");
        auto b = criticalSection(mutex, trace, "b");
        auto c = criticalSection(mutex, trace, "c");
        EXPECT_EQ(mutex.waiting(), 2);
        co_await std::move(a);
        co_await std::move(b);
        co_await std::move(c);
    };
    test::runTask(all());
    EXPECT_EQ(trace, (std::vector<std::string>{"a asks", "a enters", "b asks", "c asks", "a leaves", "b enters",
                                               "b leaves", "c enters", "c leaves"}));
    EXPECT_FALSE(mutex.locked());
}

TEST(AsyncMutex, HandOffLetsNoNewcomerOvertakeAndAFailureReleases)
{
    AsyncMutex mutex;
    std::vector<std::string> trace;
    auto failing = [&]() -> QCoro::Task<void> {
        const AsyncMutex::Lock lock = co_await mutex.lock();
        const YieldToEventLoop later{alive};
        co_await later;
        throw StateError(QStringLiteral("failed inside"));
    };
    auto run = [&]() -> QCoro::Task<void> {
        auto first = failing();
        auto waiter = criticalSection(mutex, trace, "waiter");
        EXPECT_THROW(co_await std::move(first), StateError);
        // Released by the failure and handed to the waiter, which has not run
        // yet: the mutex stays locked, so a newcomer queues behind it.
        EXPECT_TRUE(mutex.locked());
        auto newcomer = criticalSection(mutex, trace, "newcomer");
        co_await std::move(waiter);
        co_await std::move(newcomer);
    };
    test::runTask(run());
    EXPECT_EQ(trace, (std::vector<std::string>{"waiter asks", "newcomer asks", "waiter enters", "waiter leaves",
                                               "newcomer enters", "newcomer leaves"}));

    auto early = [&]() -> QCoro::Task<void> {
        AsyncMutex::Lock lock = co_await mutex.lock();
        lock.unlock();
        EXPECT_FALSE(mutex.locked());
        lock.unlock(); // a second release does nothing
        const AsyncMutex::Lock again = co_await mutex.lock();
        EXPECT_TRUE(mutex.locked());
    };
    test::runTask(early());
    EXPECT_FALSE(mutex.locked());
}

} // namespace
} // namespace veltrano::async
