/*
 * Tests a race among Qt signals with a deadline. on() connects a sender's signal and returns its
 * index in call order, and co_await yields a RaceResult that names the index that fired, or
 * reports that the deadline passed or a sender was destroyed. The tests check that the race lets
 * go of every sender once it is decided, that a signal emitted before co_await is kept, and that
 * the awaiting coroutine resumes from the event loop.
 */
#include "core/async/signal_race.h"
#include "support/async_test.h"

#include <QElapsedTimer>
#include <QMetaMethod>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace veltrano::async {
namespace {

// A QObject that can tell whether anything still listens to a signal.
class Emitter : public QObject {
public:
    // Asks Qt whether any connection to this signal remains, so leftAlone is true only when
    // nothing listens to objectNameChanged or destroyed.
    template <typename Signal> bool listened(Signal signal) const
    {
        return isSignalConnected(QMetaMethod::fromSignal(signal));
    }
    bool leftAlone() const { return !listened(&QObject::objectNameChanged) && !listened(&QObject::destroyed); }
};

TEST(SignalRace, PicksTheSignalThatFiredAndResumesFromTheEventLoop)
{
    Emitter a;
    Emitter b;
    int indexA = -1;
    int indexB = -1;
    std::optional<RaceResult> result;
    auto racing = [&]() -> QCoro::Task<void> {
        SignalRace race(5s);
        indexA = race.on(&a, &QObject::objectNameChanged);
        indexB = race.on(&b, &QObject::objectNameChanged);
        result = co_await race;
    };
    auto task = racing();
    EXPECT_EQ(indexA, 0);
    EXPECT_EQ(indexB, 1);

    b.setObjectName(QStringLiteral("fired"));
    // The race is decided at this point, yet result stays empty until runTask spins the event
    // loop.
    EXPECT_FALSE(result) << "resumed inside the emitter";
    // The race let go of both senders the moment it was decided.
    EXPECT_TRUE(a.leftAlone());
    EXPECT_TRUE(b.leftAlone());
    // This emission comes after the race has disconnected, so it cannot change the winner; indexA
    // is checked below not to have won.
    a.setObjectName(QStringLiteral("too late"));

    test::runTask(std::move(task));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->is(indexB));
    EXPECT_FALSE(result->is(indexA));
}

TEST(SignalRace, ASignalBetweenOnAndCoAwaitIsNotLost)
{
    Emitter a;
    auto racing = [&]() -> QCoro::Task<RaceResult> {
        SignalRace race(5s);
        race.on(&a, &QObject::destroyed);
        // The destroyed connection takes index 0 and renamed takes 1, so the result must name the
        // signal that fired, not the first one connected.
        const int renamed = race.on(&a, &QObject::objectNameChanged);
        a.setObjectName(QStringLiteral("early")); // e.g. a socket failing inside connectToHost()
        const RaceResult result = co_await race;
        EXPECT_TRUE(result.is(renamed));
        co_return result;
    };
    EXPECT_EQ(test::runTask(racing()).outcome, RaceResult::Outcome::Signal);
    EXPECT_TRUE(a.leftAlone());
}

TEST(SignalRace, TheDeadlineFiresWhenNoSignalComes)
{
    Emitter a;
    auto racing = [&]() -> QCoro::Task<RaceResult> {
        SignalRace race(150ms);
        race.on(&a, &QObject::objectNameChanged);
        co_return co_await race;
    };
    QElapsedTimer elapsed;
    elapsed.start();
    const RaceResult result = test::runTask(racing(), 5s);
    EXPECT_TRUE(result.timedOut());
    EXPECT_EQ(result.index, -1);
    // A bound of 145 rather than 150 leaves a few milliseconds of slack under the 150 ms deadline.
    EXPECT_GE(elapsed.elapsed(), 145);
    EXPECT_TRUE(a.leftAlone());
}

TEST(SignalRace, SurvivesTheSenderBeingDestroyed)
{
    auto *doomed = new Emitter;
    Emitter survivor;
    auto racing = [&]() -> QCoro::Task<RaceResult> {
        SignalRace race(5s);
        race.on(&survivor, &QObject::objectNameChanged);
        race.on(doomed, &QObject::objectNameChanged);
        race.on(doomed, &QObject::objectNameChanged);
        co_return co_await race;
    };
    auto task = racing();
    delete doomed;
    const RaceResult result = test::runTask(std::move(task), 2s);
    EXPECT_TRUE(result.senderDestroyed());
    // doomed's two connections take indices 1 and 2, and its destruction is reported under the
    // lower one.
    EXPECT_EQ(result.index, 1) << "the first signal of the destroyed sender";
    EXPECT_TRUE(survivor.leftAlone());

    // A sender that is already gone ends the race before it starts.
    SignalRace late(5s);
    // A null sender counts as already destroyed, so the race is finished without any co_await.
    late.on(static_cast<Emitter *>(nullptr), &QObject::objectNameChanged);
    EXPECT_TRUE(late.finished());
}

} // namespace
} // namespace veltrano::async
