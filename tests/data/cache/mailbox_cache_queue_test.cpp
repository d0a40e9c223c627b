#include "core/errors.h"
#include "core/event_loop_resume.h"
#include "data/cache/mailbox_cache_queue.h"
#include "support/async_test.h"
#include "support/qt_printers.h"

#include <QCoreApplication>
#include <QStringList>

#include <gtest/gtest.h>

#include <vector>

namespace veltrano::test {
namespace {

using namespace std::chrono_literals;

// Holds its awaiters until opened; they resume from the event loop. Copies
// share one state (an awaiter may be copied on its way to co_await).
class Gate {
public:
    bool await_ready() const noexcept { return _state->open; }
    void await_suspend(std::coroutine_handle<> waiting) const { _state->waiting.push_back(waiting); }
    void await_resume() const noexcept {}
    void open() const
    {
        _state->open = true;
        for (const std::coroutine_handle<> waiting : std::exchange(_state->waiting, {}))
            resumeFromEventLoop(waiting);
    }

private:
    struct State {
        bool open = false;
        std::vector<std::coroutine_handle<>> waiting;
    };
    std::shared_ptr<State> _state = std::make_shared<State>();
};

// Delivers the resumptions posted so far and the ones they post in turn,
// until none is left.
void settle() { EXPECT_TRUE(test::drainPostedEvents()); }

QCoro::Task<void> flagWhenDone(QCoro::Task<void> task, bool &done)
{
    co_await std::move(task);
    done = true;
}

struct Work {
    MailboxCacheQueue queue;
    QStringList log;

    // One action on `scope` that logs its start, waits for `gate` (if any),
    // logs its end and then fails when told to.
    QCoro::Task<void> action(QString scope, QString name, Gate *gate = nullptr, bool fail = false)
    {
        const MailboxCacheQueue::Turn turn = co_await queue.enter(scope);
        log << name + " start";
        if (gate)
            co_await *gate;
        log << name + " end";
        if (fail)
            throw StateError("failed");
    }
};

TEST(MailboxCacheQueue, ActionsOnOneScopeRunInCallOrderAndOtherScopesDoNotWait)
{
    Work work;
    Gate gate;
    auto first = work.action("s", "a1", &gate);
    auto second = work.action("s", "a2");
    auto other = work.action("t", "b1");
    EXPECT_EQ(work.log, QStringList({"a1 start", "b1 start", "b1 end"}));
    EXPECT_EQ(work.queue.pendingScopes(), 1);

    gate.open();
    runTask(std::move(first));
    runTask(std::move(second));
    EXPECT_EQ(work.log, QStringList({"a1 start", "b1 start", "b1 end", "a1 end", "a2 start", "a2 end"}));
    EXPECT_EQ(work.queue.pendingScopes(), 0) << "an idle queue holds nothing";
}

TEST(MailboxCacheQueue, AFailedActionDoesNotHoldUpTheNext)
{
    Work work;
    Gate gate;
    auto failing = work.action("s", "a1", &gate, true);
    auto next = work.action("s", "a2");
    gate.open();
    EXPECT_THROW(runTask(std::move(failing)), StateError);
    runTask(std::move(next));
    EXPECT_EQ(work.log.last(), "a2 end");
}

TEST(MailboxCacheQueue, DrainWaitsForTheWorkQueuedWhenItWasCalledOnly)
{
    Work work;
    Gate s1, t1, s2;
    auto a1 = work.action("s", "a1", &s1);
    auto b1 = work.action("t", "b1", &t1);
    bool drained = false;
    auto drain = flagWhenDone(work.queue.drain(), drained);
    auto a2 = work.action("s", "a2", &s2);

    s1.open();
    settle();
    EXPECT_TRUE(work.log.contains("a2 start"));
    EXPECT_FALSE(drained) << "b1 is still running";
    t1.open();
    settle();
    EXPECT_TRUE(drained) << "a2 was queued after the drain began";

    bool drainedAgain = false;
    auto again = flagWhenDone(work.queue.drain(), drainedAgain);
    settle();
    EXPECT_FALSE(drainedAgain) << "a2 is queued now";
    s2.open();
    settle();
    EXPECT_TRUE(drainedAgain);
    for (auto *task : {&a1, &b1, &a2, &drain, &again})
        runTask(std::move(*task));
}

} // namespace
} // namespace veltrano::test
