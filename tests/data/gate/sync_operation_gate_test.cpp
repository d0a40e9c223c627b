/*
 * Exercises SyncOperationGate, which lets one flow at a time run a computation over a database. A
 * gate for a real file takes a SQLite exclusive lock on a ".operation-lock" file beside the file's
 * canonical path, while ":memory:" and inProcess() gates exclude only within the process. A run
 * takes the caller's FlowContext and a computation. Passing the context that a running computation
 * received joins that hold, and the lock is released when the outermost run ends, even on failure.
 * Without a wait condition a contested run fails at once with SyncOperationBusy; with one, the
 * condition is asked before each attempt, retries come 100 ms apart on the injected clock, and a
 * false answer ends the wait with SyncOperationInterrupted.
 */
#include "core/sqlite.h"
#include "support/failure_of.h"
#include "support/manual_clock.h"
#include "support/async_test.h"
#include "support/child_process.h"
#include "data/gate/sync_operation_gate.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

using namespace std::chrono_literals;

namespace veltrano {
namespace {

using test::failureOf;

// Started by the cross-process test: holds the gate until the parent says so.
VELTRANO_CHILD_ROLE(holdOperationGate)
{
    // Built without a clock, on the database path the parent passed.
    const auto gate = SyncOperationGate::forDatabase(arguments.value(0));
    // Says "held" only once inside the run, then blocks on reading a line, so the gate stays held
    // until the parent writes or kills the process.
    test::runTask(gate.run({}, [](FlowContext) -> QCoro::Task<void> {
        test::ChildProcess::say("held");
        test::ChildProcess::hear();
        co_return;
    }));
    // The run has returned and released the gate before this line reaches the parent.
    test::ChildProcess::say("released");
    return 0;
}

// Whether a connection of its own could take the lock file right now.
bool lockIsFree(const QString &lockPath)
{
    Database probe(lockPath);
    // Zero wait, so a held lock answers busy at once instead of after a timeout.
    probe.setBusyTimeout(0);
    try {
        probe.exec(QStringLiteral("BEGIN EXCLUSIVE"));
    } catch (const SqliteError &error) {
        // Busy means another connection holds the lock; any other error goes up to the test.
        if (error.isBusy())
            return false;
        throw;
    }
    // Rolling back drops the probe's own lock, so probing never leaves the gate taken.
    probe.exec(QStringLiteral("ROLLBACK"));
    return true;
}

// Whether an unrelated flow gets the gate right now.
bool runsNow(const SyncOperationGate &gate)
{
    bool ran = false;
    try {
        // Empty context and no condition, so a held gate throws SyncOperationBusy at once and ran
        // stays false.
        test::runTask(gate.run({}, [&](FlowContext) -> QCoro::Task<void> {
            ran = true;
            co_return;
        }));
    } catch (const SyncOperationBusy &) {
    }
    return ran;
}

// The lock file is probed by SQLite itself; an in-process gate by a run.
bool isFree(const SyncOperationGate &gate)
{
    // No lock path means an in-process gate, which no SQLite probe can see.
    return gate.lockPath() ? lockIsFree(*gate.lockPath()) : runsNow(gate);
}

QCoro::Task<void> noWork(FlowContext) { co_return; }

class SyncOperationGateTest : public ::testing::Test {
protected:
    QString makeDatabase(const QString &name)
    {
        // forDatabase refuses a missing file and resolves its real path, so the file must exist
        // beforehand; an empty file is enough.
        const QString path = _dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        return path;
    }

    // A gate on a lock file, or one that excludes only within the process.
    SyncOperationGate makeGate(bool lockFile)
    {
        // Each lock-file gate gets a new db-N, so gates in one test share a lock only when meant
        // to; _made keeps the last number for tests that build a second gate on it.
        return SyncOperationGate::forDatabase(lockFile ? makeDatabase(QStringLiteral("db-%1").arg(++_made))
                                                       : QStringLiteral(":memory:"),
                                              clock);
    }

    QTemporaryDir _dir;
    int _made = 0;
    ManualClock clock;
};

TEST_F(SyncOperationGateTest, LockFileLiesBesideTheResolvedDatabase)
{
    const QString database = makeDatabase(QStringLiteral("client-data.db"));
    ASSERT_TRUE(QDir(_dir.path()).mkdir(QStringLiteral("links")));
    const QString alias = _dir.filePath(QStringLiteral("links/alias.db"));
    ASSERT_TRUE(QFile::link(database, alias));

    const QString expected = QFileInfo(database).canonicalFilePath() + QStringLiteral(".operation-lock");
    EXPECT_EQ(SyncOperationGate::forDatabase(database).lockPath(), expected);
    // The alias resolves to the real file, so both gates share one lock path.
    EXPECT_EQ(SyncOperationGate::forDatabase(alias).lockPath(), expected);
    EXPECT_EQ(SyncOperationGate::forDatabase(QStringLiteral(":memory:")).lockPath(), std::nullopt);
    EXPECT_EQ(SyncOperationGate::inProcess().lockPath(), std::nullopt);
    // A database path that does not exist is refused at construction.
    EXPECT_THROW(SyncOperationGate::forDatabase(_dir.filePath(QStringLiteral("missing.db"))), ArgumentError);

    // The lock file is created on the first run, beside the real file.
    test::runTask(SyncOperationGate::forDatabase(alias).run({}, noWork));
    // The first run creates the lock file beside the resolved file, and none beside the alias.
    EXPECT_TRUE(QFileInfo::exists(expected));
    EXPECT_FALSE(QFileInfo::exists(alias + QStringLiteral(".operation-lock")));
}

TEST_F(SyncOperationGateTest, AnotherProcessIsRefusedAtOnceUntilTheHolderEnds)
{
    const QString database = makeDatabase(QStringLiteral("client-data.db"));
    const auto gate = SyncOperationGate::forDatabase(database, clock);
    // Once with the holder releasing normally, once with it killed while holding, which must free
    // the lock too.
    for (const bool crash : {false, true}) {
        SCOPED_TRACE(crash ? "holder killed" : "holder released");
        test::ChildProcess holder("holdOperationGate", {database});
        ASSERT_EQ(holder.readLine(), "held");

        QElapsedTimer elapsed;
        elapsed.start();
        // No wait condition, so the run is refused at once instead of waiting.
        const auto busy = failureOf<SyncOperationBusy>(gate.run({}, noWork));
        ASSERT_TRUE(busy);
        EXPECT_EQ(busy->message(), QStringLiteral("Another mail check is finishing. Try again shortly."));
        // Well short of the 5 s the stores wait for a lock, with room for a
        // loaded machine.
        EXPECT_LT(elapsed.elapsed(), 4500) << "the gate waited inside SQLite";

        if (crash) {
            // Killing the process ends its connection, and its lock goes with it.
            holder.kill();
        } else {
            holder.writeLine("release");
            EXPECT_EQ(holder.readLine(), "released");
            EXPECT_EQ(holder.waitForExit(), 0);
        }
        // After either ending the gate is free and the run's result comes back.
        EXPECT_EQ(test::runTask(gate.run({}, [](FlowContext) -> QCoro::Task<int> { co_return 7; })), 7);
    }
}

TEST_F(SyncOperationGateTest, NestedRunsOfOneFlowShareOneLockReleasedAfterTheOuterRun)
{
    struct Route {
        const char *name;
        std::function<SyncOperationGate(const SyncOperationGate &outer, const QString &database)> inner;
    };
    const std::vector<Route> routes = {
        {"same gate object", [](const SyncOperationGate &outer, const QString &) { return outer; }},
        {"second gate object",
         [&](const SyncOperationGate &, const QString &database) {
             return SyncOperationGate::forDatabase(database, clock);
         }},
        {"symbolic link",
         [&](const SyncOperationGate &, const QString &database) {
             const QString alias = database + QStringLiteral(".alias");
             EXPECT_TRUE(QFile::link(database, alias));
             return SyncOperationGate::forDatabase(alias, clock);
         }},
    };
    for (const auto &route : routes) {
        SCOPED_TRACE(route.name);
        const QString database = makeDatabase(QString::fromLatin1(route.name));
        const auto outer = SyncOperationGate::forDatabase(database, clock);
        const QString lock = *outer.lockPath();
        std::vector<bool> freeAt;
        int conditionAsked = 0;
        // The lock is probed at three points: before, inside and after the inner run.
        const int result = test::runTask(outer.run({}, [&](FlowContext held) -> QCoro::Task<int> {
            freeAt.push_back(lockIsFree(lock));
            // Passing held joins the outer hold, so the inner run neither acquires nor waits.
            const int inner = co_await route.inner(outer, database)
                                  .run(
                                      held,
                                      [&](FlowContext) -> QCoro::Task<int> {
                                          co_await clock.sleep(0ms); // really asynchronous
                                          freeAt.push_back(lockIsFree(lock));
                                          co_return 41;
                                      },
                                      // A flow that holds the gate never waits for it.
                                      [&] {
                                          ++conditionAsked;
                                          return false;
                                      });
            freeAt.push_back(lockIsFree(lock));
            co_return inner + 1;
        }));
        // 41 from the inner run plus one.
        EXPECT_EQ(result, 42);
        EXPECT_EQ(freeAt, (std::vector<bool>{false, false, false}));
        EXPECT_EQ(conditionAsked, 0);
        // Released only after the outer run returns.
        EXPECT_TRUE(lockIsFree(lock));
    }
}

TEST_F(SyncOperationGateTest, AnotherFlowOfTheProcessIsRefused)
{
    for (const bool lockFile : {true, false}) {
        SCOPED_TRACE(lockFile ? "lock file" : "in-process gate");
        const auto gate = makeGate(lockFile);
        // With a lock file even another gate object of the same database is
        // refused, since every acquire has its own connection.
        const auto sameGateElsewhere = lockFile ? SyncOperationGate::forDatabase(
                                                      _dir.filePath(QStringLiteral("db-%1").arg(_made)), clock)
                                                : gate;
        int nestedRuns = 0;
        // Starts at once, takes the gate and sleeps on the manual clock, so it holds the gate
        // until the clock moves.
        auto first = gate.run({}, [&](FlowContext held) -> QCoro::Task<void> {
            co_await clock.sleep(1s);
            co_await gate.run(held, [&](FlowContext) -> QCoro::Task<void> {
                ++nestedRuns;
                co_return;
            });
        });

        // An empty context is refused while first holds the gate.
        EXPECT_TRUE(failureOf<SyncOperationBusy>(sameGateElsewhere.run({}, noWork)));
        // A flow that holds some other gate is still unrelated to this one.
        bool refusedInOtherFlow = false;
        // Holds an unrelated in-process gate; that context lends nothing to this gate.
        test::runTask(SyncOperationGate::inProcess(clock).run({}, [&](FlowContext otherHeld) -> QCoro::Task<void> {
            try {
                co_await sameGateElsewhere.run(otherHeld, noWork);
            } catch (const SyncOperationBusy &) {
                refusedInOtherFlow = true;
            }
        }));
        EXPECT_TRUE(refusedInOtherFlow);

        // Wakes first, whose nested run with its own held context succeeds once.
        clock.advance(1s);
        test::runTask(std::move(first));
        EXPECT_EQ(nestedRuns, 1);
        // Once first ends, an unrelated flow gets the gate again.
        EXPECT_TRUE(runsNow(sameGateElsewhere));
    }
}

TEST_F(SyncOperationGateTest, WaitConditionFalseFromTheStartInterruptsWithoutTouchingTheLock)
{
    const auto gate = makeGate(true);
    int asked = 0;
    bool ran = false;
    // The condition is asked once, before any attempt; its false ends the run with
    // SyncOperationInterrupted.
    EXPECT_TRUE(failureOf<SyncOperationInterrupted>(gate.run(
        {},
        [&](FlowContext) -> QCoro::Task<void> {
            ran = true;
            co_return;
        },
        [&] {
            ++asked;
            return false;
        })));
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(ran);
    // No lock file exists, since the gate never tried to acquire.
    EXPECT_FALSE(QFileInfo::exists(*gate.lockPath()));
}

TEST_F(SyncOperationGateTest, WaitingRetriesEvery100MsAndTakesTheGateAtTheFirstAttemptAfterRelease)
{
    for (const bool lockFile : {true, false}) {
        SCOPED_TRACE(lockFile ? "lock file" : "in-process gate");
        const auto gate = makeGate(lockFile);
        const std::int64_t start = clock.monotonicMs();
        auto since = [&] { return clock.monotonicMs() - start; };

        bool holderDone = false;
        // The holder keeps the gate for 250 ms of the manual clock.
        auto holderBody = [&]() -> QCoro::Task<void> {
            co_await gate.run({}, [&](FlowContext) -> QCoro::Task<void> { co_await clock.sleep(250ms); });
            holderDone = true;
        };
        auto holder = holderBody();

        std::vector<std::int64_t> attempts;
        std::optional<std::int64_t> ranAt;
        // The waiter asks its condition at 0 and again after each 100 ms.
        auto waiter = gate.run(
            {},
            [&](FlowContext) -> QCoro::Task<void> {
                ranAt = since();
                co_return;
            },
            [&] {
                attempts.push_back(since());
                return true;
            });

        // The first attempt comes at once and is refused while the holder holds.
        EXPECT_EQ(attempts, (std::vector<std::int64_t>{0}));
        clock.advance(100ms);
        // waitUntil spins events until the retry due after the clock advance has happened.
        ASSERT_TRUE(test::waitUntil([&] { return attempts.size() == 2; }));
        clock.advance(100ms);
        ASSERT_TRUE(test::waitUntil([&] { return attempts.size() == 3; }));
        // At 250 ms the holder finishes and releases.
        clock.advance(50ms);
        ASSERT_TRUE(test::waitUntil([&] { return holderDone; }));
        // No attempt at 250 ms: the waiter keeps to its 100 ms schedule.
        EXPECT_EQ(attempts.size(), 3u) << "retried before its 100 ms were up";
        // At 300 ms the fourth attempt takes the gate.
        clock.advance(50ms);
        test::runTask(std::move(waiter));

        EXPECT_EQ(attempts, (std::vector<std::int64_t>{0, 100, 200, 300}));
        EXPECT_EQ(ranAt, 300);
        test::runTask(std::move(holder));
        EXPECT_TRUE(isFree(gate));
    }
}

TEST_F(SyncOperationGateTest, WaitingEndsWithInterruptedOnceTheConditionTurnsFalse)
{
    const auto gate = makeGate(true);
    // The holder keeps the gate for a full second.
    auto holder = gate.run({}, [&](FlowContext) -> QCoro::Task<void> { co_await clock.sleep(1s); });
    int asked = 0;
    bool ran = false;
    auto waiter = gate.run(
        {},
        [&](FlowContext) -> QCoro::Task<void> {
            ran = true;
            co_return;
        },
        [&] { return ++asked < 3; });
    clock.advance(100ms);
    // The second ask comes at 100 ms.
    ASSERT_TRUE(test::waitUntil([&] { return asked == 2; }));
    clock.advance(100ms);
    // The third ask, at 200 ms, returns false, so the computation never runs.
    EXPECT_TRUE(failureOf<SyncOperationInterrupted>(std::move(waiter)));
    EXPECT_EQ(asked, 3);
    EXPECT_FALSE(ran);

    // The holder finishes at 1000 ms.
    clock.advance(800ms);
    test::runTask(std::move(holder));
    EXPECT_TRUE(isFree(gate));
}

TEST_F(SyncOperationGateTest, FailingComputationReleasesTheGateAndItsFailurePassesUnchanged)
{
    // A plain struct, not an exception class, to show that any thrown value passes through
    // unchanged.
    struct Refusal {
        int code;
    };
    for (const bool lockFile : {true, false}) {
        SCOPED_TRACE(lockFile ? "lock file" : "in-process gate");
        const auto gate = makeGate(lockFile);

        const auto refusal = failureOf<Refusal>(gate.run({}, [&](FlowContext) -> QCoro::Task<int> {
            // The throw comes after a real suspension, so the release on failure is asynchronous
            // too.
            co_await clock.sleep(0ms);
            throw Refusal{17};
        }));
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->code, 17);
        EXPECT_TRUE(isFree(gate));

        // A nested failure gives back only the nested holder.
        std::vector<bool> freeAt;
        test::runTask(gate.run({}, [&](FlowContext held) -> QCoro::Task<void> {
            try {
                co_await gate.run(held, [](FlowContext) -> QCoro::Task<void> {
                    throw Refusal{18};
                    co_return;
                });
            } catch (const Refusal &) {
            }
            // The inner failure was caught; the outer run still holds the gate.
            freeAt.push_back(isFree(gate));
        }));
        EXPECT_EQ(freeAt, std::vector<bool>{false});
        EXPECT_TRUE(isFree(gate));
    }
}

TEST_F(SyncOperationGateTest, TaskThatOutlivesTheComputationAcquiresAnew)
{
    for (const bool contested : {false, true}) {
        SCOPED_TRACE(contested ? "gate held elsewhere" : "gate free");
        const auto gate = makeGate(true);
        // Whether the late nested run found the lock held; empty if it never ran.
        std::optional<bool> heldDuringLateRun;
        // Captures the outer run's held context but uses it only after that run has ended.
        auto lateBody = [&](FlowContext held) -> QCoro::Task<void> {
            co_await clock.sleep(1s);
            co_await gate.run(held, [&](FlowContext) -> QCoro::Task<void> {
                heldDuringLateRun = !lockIsFree(*gate.lockPath());
                co_return;
            });
        };
        std::optional<QCoro::Task<void>> late;
        test::runTask(gate.run({}, [&](FlowContext held) -> QCoro::Task<void> {
            // Started inside the run; it sleeps past the run's end.
            late.emplace(lateBody(held));
            co_return;
        }));
        // The outer run is over, and the lock is released though the late task is still pending.
        EXPECT_TRUE(lockIsFree(*gate.lockPath()));

        std::optional<QCoro::Task<void>> other;
        // In the contested case another flow takes the gate for 2 s.
        if (contested)
            other.emplace(gate.run({}, [&](FlowContext) -> QCoro::Task<void> { co_await clock.sleep(2s); }));
        // The late task wakes after the run that gave its context has ended.
        clock.advance(1s);
        if (contested) {
            // The finished run's lease lends the late task nothing.
            EXPECT_TRUE(failureOf<SyncOperationBusy>(std::move(*late)));
            // The late computation never ran.
            EXPECT_FALSE(heldDuringLateRun);
            clock.advance(1s);
            test::runTask(std::move(*other));
        } else {
            // With the gate free, the stale context acquires anew and holds the lock during its
            // run.
            test::runTask(std::move(*late));
            EXPECT_EQ(heldDuringLateRun, true);
        }
        EXPECT_TRUE(lockIsFree(*gate.lockPath()));
    }
}

TEST_F(SyncOperationGateTest, UnusableLockFileFailsAtOnceWithItsSqliteError)
{
    struct Case {
        const char *name;
        std::function<void(const QString &lockPath)> spoil;
        int primaryCode;
    };
    // The lock path is spoiled before the first run, as a file of non-database bytes or as a
    // folder; each case lists the SQLite primary result code expected.
    const std::vector<Case> cases = {
        {"not a database",
         [](const QString &lockPath) {
             QFile file(lockPath);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write(QByteArray(4096, 'x'));
         },
         26},
        {"a folder", [](const QString &lockPath) { ASSERT_TRUE(QDir().mkpath(lockPath)); }, 14},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto gate = makeGate(true);
        c.spoil(*gate.lockPath());
        int asked = 0;
        // The condition always says to wait, so being asked only once shows that these errors are
        // not retried as contention.
        const auto error = failureOf<SqliteError>(gate.run({}, noWork, [&] {
            ++asked;
            return true;
        }));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->primaryCode(), c.primaryCode);
        EXPECT_EQ(asked, 1) << "retried a failure that is not contention";
        // No retry sleep is left pending on the clock.
        EXPECT_EQ(clock.pendingSleepers(), 0);
    }
}

} // namespace
} // namespace veltrano
