/*
 * Tests the IDLE watcher's rules for retries, renewal, merging arrivals and shutdown. Most tests
 * drive it with scripted sessions on a manual clock; the last two run a real session against a
 * scripted IMAP peer and, where installed, a local Dovecot server. ScriptedSessions gives the
 * watcher one Session per attempt through its factory, each playing the next Script, and its made,
 * idling and closed counters show how many attempts ran. Watch starts run() without awaiting it
 * and stores its result. settle() and advance() move the manual clock and let due work finish
 * before each expectation.
 */
#include "core/net/net_error.h"
#include "domain/mail_failure.h"
#include "sync/instant_mail/imap_idle_session.h"
#include "sync/instant_mail/imap_idle_watcher.h"
#include "support/async_test.h"
#include "support/dovecot_gateway_options.h"
#include "support/dovecot_server.h"
#include "support/manual_clock.h"
#include "support/qt_printers.h"
#include "support/recorded_diagnostics.h"
#include "support/scripted_peer.h"
#include "support/stores_fixture.h"
#include "support/test_certificates.h"
#include "support/required_rig.h"

#include <gtest/gtest.h>

#include <deque>

namespace veltrano::instant_mail {
namespace {

using namespace std::chrono_literals;

// Builds the stored account every test watches; host and port default to fixed names and are
// overridden when a real peer or server is used.
ClientAccount account(const QString &host = QStringLiteral("imap.example.com"), quint16 port = 993)
{
    return test::storedAccount(QStringLiteral("acct-1"), QStringLiteral("secret"), host, port, QStringLiteral("alice"));
}

// One scripted attempt: how connect() ends and whether IDLE is offered.
struct Script {
    // Runs inside connect(); a script that throws makes that attempt fail with the thrown error,
    // which the watcher then backs off from.
    std::function<void()> connect = [] {};
    // False makes supportsIdle() report no IDLE, which ends the watcher as unsupported instead of
    // retrying.
    bool idle = true;
};

// Sessions that play the scripts in order (the last one repeats) and keep
// the handler of the current one, so a test can send signals.
class ScriptedSessions {
public:
    class Session : public IdleSession {
    public:
        Session(ScriptedSessions &owner, Script script) : _owner(owner), _script(std::move(script)) {}
        QCoro::Task<void> connect(ClientAccount) override
        {
            _script.connect();
            co_return;
        }
        bool supportsIdle() const override { return _script.idle; }
        void setSignalHandler(std::function<void(IdleSignal)> handler) override { this->handler = std::move(handler); }
        QCoro::Task<void> startIdle() override
        {
            ++_owner.idling;
            co_return;
        }
        QCoro::Task<void> close() override
        {
            // Counts each session once even if close() is called twice, so the owner's closed
            // counter is the number of distinct sessions closed.
            if (!closed)
                ++_owner.closed;
            closed = true;
            co_return;
        }
        std::function<void(IdleSignal)> handler;
        bool closed = false;

    private:
        ScriptedSessions &_owner;
        Script _script;
    };

    IdleSessionFactory factory()
    {
        return [this] {
            Script script = scripts.size() > 1 ? scripts.front() : scripts.front();
            // Never pops the last script, so once the deque holds one entry every later attempt
            // replays it.
            if (scripts.size() > 1)
                scripts.pop_front();
            // Keeps the newest session so signal() reaches the one the watcher uses now.
            current = std::make_shared<Session>(*this, std::move(script));
            ++made;
            return current;
        };
    }
    // Calls the handler the watcher installed on the current session, so at least one session must
    // have been made and given a handler.
    void signal(IdleSignal signal) { current->handler(signal); }

    // One default script that connects and offers IDLE, so a test that sets nothing gets a healthy
    // server.
    std::deque<Script> scripts{Script{}};
    std::shared_ptr<Session> current;
    int made = 0;
    int idling = 0;
    int closed = 0;
};

// A watcher on a manual clock, run without being awaited.
struct Watch {
    ManualClock clock;
    ScriptedSessions sessions;
    QStringList statuses;
    int arrivals = 0;
    // Replaced by tests that need handling an arrival to take time; it runs after arrivals has
    // been counted.
    std::function<QCoro::Task<void>()> onArrival = []() -> QCoro::Task<void> { co_return; };
    std::unique_ptr<ImapIdleWatcher> watcher;
    std::optional<IdleWatcherResult> result;

    void start()
    {
        // The account callback hands back the account it gets, so every attempt signs in with the
        // same account.
        watcher = std::make_unique<ImapIdleWatcher>(
            account(), [](ClientAccount a, bool) -> QCoro::Task<ClientAccount> { co_return a; },
            [this](ClientAccount) -> QCoro::Task<void> {
                ++arrivals;
                auto handled = onArrival();
                co_await std::move(handled);
            },
            [this](const QString &status) { statuses << status; }, sessions.factory(), clock);
        // Stores run()'s result when it ends; result stays empty while the watcher is still
        // running.
        auto running = [](Watch *self) -> QCoro::Task<void> { self->result = co_await self->watcher->run(); };
        // then() lets the task run without being awaited, so start() returns while the watcher is
        // still live.
        running(this).then([] {});
        settle();
    }
    // Waits until what the clock made due has run, with the session signals
    // and resumptions it queued, until nothing is left.
    void settle() { EXPECT_TRUE(test::waitUntilSettled([this] { return clock.nothingDue(); })); }
    void advance(std::chrono::milliseconds by)
    {
        clock.advance(by);
        settle();
    }
};

// n counts failures in a row: 0 waits nothing, 1 waits 5 s, and each more doubles the wait, so n =
// 7 gives 5 × 2^6 = 320 s, capped at 300 s.
TEST(ImapIdleWatcher, BackOffDoublesFromFiveSecondsToFiveMinutes)
{
    const std::chrono::seconds expected[] = {0s, 5s, 10s, 20s, 40s, 80s, 160s, 300s, 300s, 300s};
    for (int n = 0; n < 10; ++n)
        EXPECT_EQ(ImapIdleWatcher::backOff(n), expected[n]) << n;
}

TEST(ImapIdleWatcher, ARefusedSignInWaitsFortySecondsAndFailuresInARowWaitLonger)
{
    test::RecordedDiagnostics diagnostics;
    Watch w;
    // Attempt one refuses sign-in, attempt two times out, and attempt three and all later ones
    // succeed.
    w.sessions.scripts = {Script{[] { throw MailSignInUnavailable(); }},
                          Script{[] { throw net::NetError(net::NetErrorKind::Timeout, net::NetStage::Connect, "t"); }},
                          Script{}};
    w.start();
    EXPECT_EQ(w.statuses, (QStringList{idle_status::connecting, idle_status::reconnecting}));
    // 40 s equals backOff(4), so the refused sign-in counts as the fourth failure and the timeout
    // after it as the fifth.
    EXPECT_EQ(w.clock.nextTimerIn(), std::optional(std::chrono::milliseconds(40s)));
    // One second short of due: no second session may have been made yet.
    w.advance(39s);
    EXPECT_EQ(w.sessions.made, 1);
    w.advance(1s);
    EXPECT_EQ(w.sessions.made, 2);
    EXPECT_EQ(w.clock.nextTimerIn(), std::optional(std::chrono::milliseconds(80s))); // the fifth in a row
    w.advance(80s);
    EXPECT_EQ(w.sessions.idling, 1);
    EXPECT_EQ(w.statuses.last(), idle_status::watching);
    EXPECT_EQ(w.sessions.closed, 2); // each failed attempt's session
    const QByteArray log = diagnostics.text();
    EXPECT_TRUE(log.contains("sign_in_unavailable"));
    EXPECT_TRUE(log.contains("timeout"));
    // stop() followed by settle() lets run() return, and its result must be stopped.
    w.watcher->stop();
    w.settle();
    EXPECT_EQ(w.result, IdleWatcherResult::stopped);
}

TEST(ImapIdleWatcher, AHealthySessionIsRenewedAfter1440SecondsWithoutAWait)
{
    Watch w;
    w.start();
    EXPECT_EQ(w.sessions.idling, 1);
    w.advance(1439s);
    EXPECT_EQ(w.sessions.made, 1);
    w.advance(1s);
    EXPECT_EQ(w.sessions.made, 2);
    EXPECT_EQ(w.sessions.idling, 2);
    EXPECT_EQ(w.sessions.closed, 1);
    EXPECT_FALSE(w.statuses.contains(idle_status::reconnecting));
    w.watcher->stop();
    w.settle();
    EXPECT_EQ(w.result, IdleWatcherResult::stopped);
}

TEST(ImapIdleWatcher, ArrivalsDuringOneHandlingMergeAndADropDuringItFailsTheAttempt)
{
    Watch w;
    bool holding = true;
    // Keeps each handling in one-second sleeps on the manual clock while holding is true, so
    // signals can arrive mid-handling.
    w.onArrival = [&]() -> QCoro::Task<void> {
        while (holding)
            co_await w.clock.sleep(1s);
    };
    w.start();
    w.sessions.signal(IdleSignal::arrived);
    w.settle();
    EXPECT_EQ(w.arrivals, 1);
    // Five arrivals while the first handling is still held.
    for (int i = 0; i < 5; ++i)
        w.sessions.signal(IdleSignal::arrived);
    holding = false;
    // Releasing and advancing one second ends the first handling; the five queued arrivals then
    // give one call.
    w.advance(1s);
    EXPECT_EQ(w.arrivals, 2); // the five merged into one more call
    // A further settle shows no call is left queued.
    w.settle();
    EXPECT_EQ(w.arrivals, 2);

    // The connection drops while the next arrival is handled: after it the
    // attempt fails and the first back-off (5 s) applies.
    holding = true;
    w.sessions.signal(IdleSignal::arrived);
    w.settle();
    // The drop arrives while the third handling is held, so it is only acted on once that handling
    // ends.
    w.sessions.signal(IdleSignal::disconnected);
    holding = false;
    w.advance(1s);
    EXPECT_EQ(w.arrivals, 3);
    EXPECT_EQ(w.statuses.last(), idle_status::reconnecting);
    EXPECT_EQ(w.clock.nextTimerIn(), std::optional(std::chrono::milliseconds(5s)));
    w.watcher->stop();
    w.settle();
    EXPECT_EQ(w.result, IdleWatcherResult::stopped);
}

TEST(ImapIdleWatcher, StopDuringTheLongestBackOffReturnsAtOnce)
{
    Watch w;
    // The single script repeats, so every attempt fails.
    w.sessions.scripts = {Script{[] { throw MailFailure(QStringLiteral("nope")); }}};
    w.start();
    // Each advance runs the next failing attempt; after seven, the wait is backOff(8), which is
    // capped at 300 s.
    for (int i = 0; i < 7; ++i)
        w.advance(*w.clock.nextTimerIn());
    EXPECT_EQ(w.clock.nextTimerIn(), std::optional(std::chrono::milliseconds(300s)));
    // stop() during the 300 s wait must return without waiting it out and without making another
    // session.
    const int made = w.sessions.made;
    w.watcher->stop();
    w.settle();
    EXPECT_EQ(w.result, IdleWatcherResult::stopped);
    EXPECT_EQ(w.sessions.made, made);
}

TEST(ImapIdleWatcher, AServerWithoutIdleEndsTheWatcherWithoutRetrying)
{
    Watch w;
    // Connects fine but offers no IDLE.
    w.sessions.scripts = {Script{[] {}, false}};
    w.start();
    EXPECT_EQ(w.result, IdleWatcherResult::unsupported);
    EXPECT_EQ(w.statuses, (QStringList{idle_status::connecting, idle_status::unsupported}));
    EXPECT_EQ(w.sessions.closed, 1);
    // No timer is pending, so no retry was scheduled.
    EXPECT_EQ(w.clock.pendingTimers(), 0);
}

TEST(ImapIdleSession, AScriptedServerWithoutIdleIsUnsupportedOverOneConnection)
{
    // S: lines are the server's side and C: lines the commands the client must send; neither
    // capability list names IDLE.
    test::ScriptedPeer peer(QStringLiteral("S: * OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready\n"
                                           "C: A0001 LOGIN \"alice\" \"secret\"\n"
                                           "S: A0001 OK [CAPABILITY IMAP4rev1] signed in\n"
                                           "C: A0002 CAPABILITY\n"
                                           "S: * CAPABILITY IMAP4rev1 UIDPLUS\n"
                                           "S: A0002 OK done\n"
                                           "C: A0003 SELECT INBOX\n"
                                           "S: * 3 EXISTS\n"
                                           "S: * OK [UIDVALIDITY 7] ok\n"
                                           "S: A0003 OK [READ-WRITE] selected\n"),
                            test::ScriptedPeerOptions::implicitTls());
    gateway::MailGatewayOptions options;
    options.tls = test::TestCertificates::instance().clientConfiguration();
    // Bounds each protocol step at 5 s so a stalled exchange fails the test rather than hanging
    // it.
    options.stepTimeout = 5s;
    options.loginPolicy = std::make_shared<ImapLoginPolicy>(std::nullopt, Clock::system());
    QStringList statuses;
    ImapIdleWatcher watcher(
        account(peer.host(), peer.port()), [](ClientAccount a, bool) -> QCoro::Task<ClientAccount> { co_return a; },
        [](ClientAccount) -> QCoro::Task<void> { co_return; }, [&](const QString &s) { statuses << s; },
        [options] { return std::make_shared<ImapIdleSession>(options); });
    EXPECT_EQ(test::runTask(watcher.run()), IdleWatcherResult::unsupported);
    EXPECT_EQ(statuses.last(), idle_status::unsupported);
    EXPECT_TRUE(peer.waitForFinished()) << peer.transcript().toStdString();
    EXPECT_EQ(peer.mismatches(), QStringList());
    // Unsupported ends after one connection, with no retry.
    EXPECT_EQ(peer.connectionCount(), 1);
}

TEST(ImapIdleSession, AMessageAppendedByAnotherClientGivesOneArrival)
{
    // Skips the test where Dovecot is not installed.
    VELTRANO_REQUIRE_RIG(test::DovecotServer::isInstalled(), "dovecot is not installed");
    test::DovecotServer server;
    ManualClock clock; // the renewal never comes due
    const gateway::MailGatewayOptions options = test::dovecotGatewayOptions(server, clock);
    int arrivals = 0;
    QStringList statuses;
    ImapIdleWatcher watcher(
        account(server.host(), server.implicitTlsPort()),
        [](ClientAccount a, bool) -> QCoro::Task<ClientAccount> { co_return a; },
        [&](ClientAccount) -> QCoro::Task<void> {
            ++arrivals;
            co_return;
        },
        [&](const QString &s) { statuses << s; }, [options] { return std::make_shared<ImapIdleSession>(options); },
        clock);
    std::optional<IdleWatcherResult> result;
    auto running = [](ImapIdleWatcher &w, std::optional<IdleWatcherResult> &out) -> QCoro::Task<void> {
        out = co_await w.run();
    };
    running(watcher, result).then([] {});
    // Waits until the watcher reports watching, so the message is saved only after IDLE has begun.
    ASSERT_TRUE(test::waitUntil([&] { return statuses.contains(idle_status::watching); })) << statuses.join('|').toStdString();
    server.saveMessage(QStringLiteral("alice"), QStringLiteral("INBOX"), test::testMessage(QStringLiteral("Hi")));
    ASSERT_TRUE(test::waitUntil([&] { return arrivals >= 1; }));
    // Nothing more comes of the one message.
    QEventLoop settle;
    QTimer::singleShot(300ms, &settle, &QEventLoop::quit);
    settle.exec();
    EXPECT_EQ(arrivals, 1);
    EXPECT_FALSE(statuses.contains(idle_status::reconnecting));
    // close() ends the running run(), which then reports stopped.
    test::runTask(watcher.close());
    ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result, IdleWatcherResult::stopped);
}

} // namespace
} // namespace veltrano::instant_mail
