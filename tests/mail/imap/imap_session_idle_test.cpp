// IDLE against scripted peers: renewal on the session's clock without a new
// connection, DONE while a wait is pending, and servers that refuse or end
// IDLE themselves.
#include "mail/imap/imap_session.h"

#include "scripted_session.h"
#include "support/async_test.h"
#include "support/manual_clock.h"
#include "support/qt_printers.h"
#include "support/scripted_peer.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace veltrano::imap {
namespace {

using test::runTask;
using test::ScriptedPeer;
using test::ScriptedPeerOptions;
using test_support::connectedTo;
using test_support::expectPlayed;
using test_support::fastOptions;
using Kind = IdleEvent::Kind;

// The IDLE wait length for every test here; the first test stops the manual clock 1ms short of it
// and then steps the last 1ms, so the wait is shown to end on the session's clock and not before.
constexpr std::chrono::milliseconds kRenewal = 29min;

// A peer that greets with PREAUTH and answers SELECT INBOX with two
// messages; `rest` follows.
ScriptedPeer idlePeer(const QString &rest)
{
    // The server reports two messages here, so a later `* 3 EXISTS` can be checked against a
    // previous count of 2; each caller's `rest` continues the tags at A0002.
    return ScriptedPeer(QStringLiteral("S: * PREAUTH ready\nC: A0001 SELECT INBOX\nS: * 2 EXISTS\n"
                                       "S: A0001 OK selected\n") +
                            rest,
                        ScriptedPeerOptions::implicitTls());
}

// Leaves the session in the Selected state on INBOX, with `clock` copied into the options before
// connecting so every timer the session arms runs on it.
std::unique_ptr<ImapSession> selectedOn(ScriptedPeer &peer, Clock *clock = nullptr)
{
    SessionOptions options = fastOptions();
    options.clock = clock;
    auto session = connectedTo(peer, true, options);
    runTask(session->select(QStringLiteral("INBOX")));
    return session;
}

TEST(IdleScripted, AWaitEndsOnTheClockAndIdleIsRenewedOnTheSameConnection)
{
    ScriptedPeer peer = idlePeer(R"(
        C: A0002 IDLE
        S: + idling
        C: DONE
        S: A0002 OK IDLE terminated
        C: A0003 IDLE
        S: + idling
        S: * 3 EXISTS
    )");
    ManualClock clock;
    auto session = selectedOn(peer, &clock);
    runTask(session->startIdle());
    QCoro::Task<IdleEvent> waiting = session->nextIdleEvent(kRenewal);
    // Exactly one pending timer means the wait has armed its time-out on the manual clock;
    // advancing earlier would move time past no timer at all.
    ASSERT_TRUE(test::waitUntil([&] { return clock.pendingTimers() == 1; }));
    clock.advance(kRenewal - 1ms);
    // One millisecond short of the interval, once everything due has run, the timer must still be
    // pending.
    EXPECT_TRUE(test::waitUntilSettled([&] { return clock.nothingDue(); }));
    EXPECT_EQ(clock.pendingTimers(), 1) << "the wait ended early";
    clock.advance(1ms);
    // A Timeout does not end IDLE: the session stays Idling and connected. Renewal is DONE
    // followed by a fresh IDLE, and connectionCount() of 1 at the end shows it used the same
    // connection.
    EXPECT_EQ(runTask(std::move(waiting)).kind, Kind::Timeout);
    EXPECT_EQ(session->state(), ImapSession::State::Idling);
    EXPECT_TRUE(session->isConnected());

    runTask(session->done());
    EXPECT_EQ(session->state(), ImapSession::State::Selected);
    runTask(session->startIdle());
    // The second IDLE delivers the unsolicited `* 3 EXISTS`; the event carries the new count 3 and
    // the count 2 recorded by SELECT.
    const IdleEvent event = runTask(session->nextIdleEvent(kRenewal));
    EXPECT_EQ(event.kind, Kind::Exists);
    EXPECT_EQ(event.count, 3u);
    EXPECT_EQ(event.previous, 2u);
    expectPlayed(peer);
    EXPECT_EQ(peer.connectionCount(), 1);
}

TEST(IdleScripted, DoneWhileAWaitIsPendingEndsIdleAndACommandFollows)
{
    ScriptedPeer peer = idlePeer(R"(
        C: A0002 IDLE
        S: + idling
        C: DONE
        S: * 3 EXISTS
        S: A0002 OK IDLE terminated
        C: A0003 NOOP
        S: A0003 OK done
    )");
    auto session = selectedOn(peer);
    runTask(session->startIdle());
    // The wait is started but not awaited, and draining posted events lets it begin before DONE is
    // sent.
    QCoro::Task<IdleEvent> waiting = session->nextIdleEvent(kRenewal);
    EXPECT_TRUE(test::drainPostedEvents());
    runTask(session->done());
    EXPECT_EQ(session->state(), ImapSession::State::Selected);
    // A wait still pending across DONE finishes as Ended, and the EXISTS that arrived between DONE
    // and the tagged OK has still updated exists().
    EXPECT_EQ(runTask(std::move(waiting)).kind, Kind::Ended);
    EXPECT_EQ(session->exists(), 3u);
    runTask(session->noop());
    expectPlayed(peer);
}

TEST(IdleScripted, AServerMayRefuseIdleOrEndItItself)
{
    {
        SCOPED_TRACE("refused");
        ScriptedPeer peer = idlePeer(R"(
            C: A0002 IDLE
            S: A0002 NO [CANNOT] IDLE is not available here
            C: A0003 NOOP
            S: A0003 OK done
        )");
        auto session = selectedOn(peer);
        // A tagged NO to IDLE surfaces as ImapProtocolError with its response code; the session
        // stays Selected and no tag is lost, so the following NOOP goes out as A0003.
        try {
            runTask(session->startIdle());
            ADD_FAILURE() << "a refused IDLE began";
        } catch (const ImapProtocolError &e) {
            EXPECT_EQ(e.code(), "CANNOT");
        }
        EXPECT_EQ(session->state(), ImapSession::State::Selected);
        runTask(session->noop());
        expectPlayed(peer);
    }
    {
        SCOPED_TRACE("ended by the server");
        ScriptedPeer peer = idlePeer(R"(
            C: A0002 IDLE
            S: + idling
            S: * 3 EXISTS
            S: A0002 OK IDLE timed out
            C: A0003 NOOP
            S: A0003 OK done
        )");
        auto session = selectedOn(peer);
        runTask(session->startIdle());
        EXPECT_EQ(runTask(session->nextIdleEvent(kRenewal)).kind, Kind::Exists);
        // The server sends the tagged OK without any DONE from the client; the next wait reports
        // Ended and the session returns to Selected by itself.
        EXPECT_EQ(runTask(session->nextIdleEvent(kRenewal)).kind, Kind::Ended);
        EXPECT_EQ(session->state(), ImapSession::State::Selected);
        runTask(session->noop());
        expectPlayed(peer);
    }
}

} // namespace
} // namespace veltrano::imap
