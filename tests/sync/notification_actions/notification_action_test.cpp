/*
 * Tests BackgroundMailNotificationAction, which carries out a mail notification's action (mark
 * read, delete, open, reply) against a stored account's mailbox, together with the tap entry point
 * and deferred deletes. The fixture writes accounts a1 and a2 to an in-memory secure store and
 * supplies an environment whose mailbox factory builds a ScriptedMailbox. That mailbox logs each
 * call into calls and throws queued failures, and the tests compare the log. Actions on one
 * account take turns through a per-account gate file in the support folder. Within a process,
 * NotificationGatewaySessions keeps one mailbox open between actions that come close together. The
 * last test runs against a real IMAP server rig when one is installed.
 */
#include "data/gate/sync_operation_gate.h"
#include "data/local/local_data.h"
#include "data/vaults/account_vault.h"
#include "domain/mail_failure.h"
#include "notifications/deferred_notification_delete.h"
#include "platform/unavailable_notification_service.h"
#include "sync/notification_actions/background_mail_notification_action.h"
#include "sync/notification_actions/mail_notification_tap_background.h"
#include "support/async_test.h"
#include "support/child_process.h"
#include "support/dovecot_gateway_options.h"
#include "support/dovecot_server.h"
#include "support/failure_of.h"
#include "support/manual_clock.h"
#include "support/memory_secure_store.h"
#include "support/qt_printers.h"
#include "support/recorded_diagnostics.h"
#include "support/recording_background_task_scheduler.h"
#include "support/stores_fixture.h"
#include "support/required_rig.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>

namespace veltrano {
namespace {

using namespace std::chrono_literals;

ClientAccount account(const QString &id, const QString &host = QStringLiteral("imap.example.com"), quint16 port = 993)
{
    // Every test account shares one password and user and differs by id, host and port.
    return test::storedAccount(id, QStringLiteral("secret"), host, port, QStringLiteral("alice"));
}

MailNotificationIntent intent(MailNotificationAction action, std::optional<QString> accountId = QStringLiteral("a1"))
{
    // The default selection names uid 42 at validity 7 in account a1; this is why expected log
    // lines read "42/7".
    MailNotificationSelection s;
    s.accountId = std::move(accountId);
    s.uid = 42;
    s.uidValidity = 7;
    return {s, action};
}

// A mailbox that records what it was asked, in "op account uid/validity
// destination" lines, and fails with queued failures first.
class ScriptedMailbox : public NotificationMailbox {
public:
    // Keeps references to the fixture's log and failure queue, so tests can queue failures before
    // acting and read calls afterwards.
    explicit ScriptedMailbox(QStringList &calls, std::deque<std::exception_ptr> &failures, MailAccountResolver resolver)
        : _calls(calls), _failures(failures), _resolver(std::move(resolver))
    {
    }
    QCoro::Task<QList<MailFolder>> folders(ClientAccount a) override
    {
        // The account is resolved before logging, so the logged id is the one the resolver
        // returned.
        auto resolving = _resolver(a, false);
        a = co_await std::move(resolving);
        step(QStringLiteral("folders ") + a.id());
        co_return QList<MailFolder>{MailFolder(QStringLiteral("INBOX"), QStringLiteral("Inbox"), QStringLiteral("inbox"), true, std::nullopt),
                                    MailFolder(QStringLiteral("Trash"), QStringLiteral("Trash"), QStringLiteral("trash"), true, std::nullopt)};
    }
    QCoro::Task<void> markRead(ClientAccount a, MailItem m) override
    {
        step(QStringLiteral("markRead %1 %2/%3 %4").arg(a.id()).arg(m.uid()).arg(m.validity()).arg(m.folder()));
        co_return;
    }
    QCoro::Task<void> move(ClientAccount a, MailItem m, QString destination) override
    {
        step(QStringLiteral("move %1 %2/%3 %4").arg(a.id()).arg(m.uid()).arg(m.validity()).arg(destination));
        co_return;
    }
    // Logs without calling step, so closing never uses up a queued failure.
    QCoro::Task<void> closeBrowsing() override
    {
        _calls.append(QStringLiteral("closeBrowsing"));
        co_return;
    }

private:
    // Logs first, then throws the oldest queued failure. A queue of one therefore fails only the
    // next logged call, whichever operation it is.
    void step(const QString &call)
    {
        _calls.append(call);
        if (!_failures.empty()) {
            const std::exception_ptr failure = _failures.front();
            _failures.pop_front();
            std::rethrow_exception(failure);
        }
    }
    QStringList &_calls;
    std::deque<std::exception_ptr> &_failures;
    MailAccountResolver _resolver;
};

class NotificationActionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Both accounts exist in the secure store before any test acts.
        runTask(AccountVault(secure).write({account(QStringLiteral("a1")), account(QStringLiteral("a2"))}));
    }
    static void runTask(QCoro::Task<void> task) { test::runTask(std::move(task)); }
    template <typename T> static T runTask(QCoro::Task<T> task) { return test::runTask(std::move(task)); }

    NotificationActionEnvironment environment()
    {
        // A new environment is built on each call, but it refers to the fixture's sessions and
        // clock, so sessions outlive a single action. mailboxesBuilt counts how many mailboxes the
        // factory created.
        return NotificationActionEnvironment{
            .supportFolder = dir.path(),
            .secureStore = secure,
            .mailboxFactory = [this](MailAccountResolver resolver) -> std::shared_ptr<NotificationMailbox> {
                ++mailboxesBuilt;
                return std::make_shared<ScriptedMailbox>(calls, failures, std::move(resolver));
            },
            .sessions = sessions,
            .clock = clock,
        };
    }
    void act(MailNotificationIntent i) { runTask(BackgroundMailNotificationAction(environment()).run(std::move(i))); }
    // Only Failure is turned into a message; any other exception propagates and fails the test.
    std::optional<QString> failureOf(MailNotificationIntent i)
    {
        try {
            act(std::move(i));
        } catch (const Failure &failure) {
            return failure.message();
        }
        return std::nullopt;
    }
    void setMeta(const QString &key, const QString &value)
    {
        // Opens the local data in the support folder, writes the value and closes it again, so the
        // next action reads it from the stored data.
        LocalData data = runTask(LocalData::open(dir.path(), secure, clock));
        data.settings().setSyncMeta(key, value);
        data.close();
    }

    QTemporaryDir dir;
    MemorySecureStore secure;
    ManualClock clock;
    // Before the sessions, which close their mailboxes when they go.
    QStringList calls;
    std::deque<std::exception_ptr> failures;
    int mailboxesBuilt = 0;
    NotificationGatewaySessions sessions{clock};
};

TEST_F(NotificationActionTest, ActsOnTheNamedMessageOrAPlaceholderAndNothingElse)
{
    // The first action lists folders to find the inbox. The delete then moves the message to Trash
    // without listing again.
    act(intent(MailNotificationAction::markRead));
    act(intent(MailNotificationAction::remove));
    EXPECT_EQ(calls, (QStringList{QStringLiteral("folders a1"), QStringLiteral("markRead a1 42/7 INBOX"),
                                  QStringLiteral("move a1 42/7 Trash")}));
    // The folder list was saved in the offline copy: the delete listed none.
    calls.clear();
    // Open and reply make no mailbox calls, and a delete whose selection has no uid or validity
    // does nothing.
    act(intent(MailNotificationAction::open));
    act(intent(MailNotificationAction::reply));
    MailNotificationIntent noMessage = intent(MailNotificationAction::remove);
    noMessage.selection.uid.reset();
    noMessage.selection.uidValidity.reset();
    act(noMessage);
    EXPECT_TRUE(calls.isEmpty());
}

TEST_F(NotificationActionTest, AccountsAreFoundCheckedAndNeverBecomeAPathUnlessWellFormed)
{
    const QString unavailable = QStringLiteral("The receiving account is unavailable.");
    const QString monitor = QStringLiteral("monitor_0123456789");
    // The selection has no account id, only a monitor id. The account is found through the
    // notification-monitor setting, which fails while it is missing or names a path instead of an
    // account id.
    MailNotificationIntent byMonitor = intent(MailNotificationAction::markRead, std::nullopt);
    byMonitor.selection.monitor = monitor;
    EXPECT_EQ(failureOf(byMonitor), unavailable);
    setMeta(QStringLiteral("notification-monitor:") + monitor, QStringLiteral("../../evil"));
    EXPECT_EQ(failureOf(byMonitor), unavailable);
    setMeta(QStringLiteral("notification-monitor:") + monitor, QStringLiteral("a2"));
    EXPECT_EQ(failureOf(byMonitor), std::nullopt);
    EXPECT_TRUE(calls.contains(QStringLiteral("markRead a2 42/7 INBOX")));

    // An unknown but well-formed id is unavailable, yet its gate file is still created, as the
    // gate listing below shows.
    EXPECT_EQ(failureOf(intent(MailNotificationAction::markRead, QStringLiteral("gone"))), unavailable);
    MailNotificationIntent graph = intent(MailNotificationAction::markRead);
    graph.selection.uid.reset();
    graph.selection.uidValidity.reset();
    graph.selection.graphId = QStringLiteral("AAMk");
    // A Graph id with no uid, for this account, is refused as no longer valid.
    EXPECT_EQ(failureOf(graph), QStringLiteral("This mail notification is no longer valid."));
    // Only gate files of well-formed ids exist in the folder.
    const QStringList gates = QDir(dir.path()).entryList({QStringLiteral("notification-action-*.db")}, QDir::Files);
    EXPECT_EQ(gates, (QStringList{QStringLiteral("notification-action-a1.db"), QStringLiteral("notification-action-a2.db"),
                                  QStringLiteral("notification-action-gone.db")}));
    EXPECT_FALSE(QFile::exists(QDir(dir.path()).filePath(QStringLiteral("../../evil.db"))));
}

TEST_F(NotificationActionTest, ActionsWithinThirtySecondsShareOneSessionAFailedOneClosesIt)
{
    act(intent(MailNotificationAction::markRead));
    // 29 s is within the 30 s window, so the second action reuses the first mailbox.
    clock.advance(29s);
    act(intent(MailNotificationAction::markRead));
    EXPECT_EQ(mailboxesBuilt, 1);
    clock.advance(31s);
    // Waits until the manual clock has no due work left, so the idle close after 31 s has run; it
    // closes the session exactly once.
    EXPECT_TRUE(test::waitUntilSettled([&] { return clock.nothingDue(); }));
    EXPECT_EQ(calls.count(QStringLiteral("closeBrowsing")), 1);
    act(intent(MailNotificationAction::markRead));
    EXPECT_EQ(mailboxesBuilt, 2);

    // The next mailbox call throws this failure, which reaches the caller as its message.
    failures = {std::make_exception_ptr(MailFailure(QStringLiteral("Server said no."), true))};
    EXPECT_EQ(failureOf(intent(MailNotificationAction::markRead)), QStringLiteral("Server said no."));
    // The failed action's session was closed, so this action builds a third mailbox.
    act(intent(MailNotificationAction::markRead));
    EXPECT_EQ(mailboxesBuilt, 3);
}

TEST_F(NotificationActionTest, ASecondActionOnTheAccountWaitsForTheFirst)
{
    test::RecordedDiagnostics diagnostics;
    // The delete is started and held while a markRead on the same account runs to completion; only
    // afterwards is the delete finished.
    QCoro::Task<void> first = BackgroundMailNotificationAction(environment()).run(intent(MailNotificationAction::remove));
    runTask(BackgroundMailNotificationAction(environment()).run(intent(MailNotificationAction::markRead)));
    runTask(std::move(first));
    EXPECT_EQ(calls.filter(QStringLiteral("move")).size(), 1);
    // The move is logged before the markRead, and the diagnostics show a queue wait, so the
    // markRead waited for the delete to finish.
    EXPECT_LT(calls.indexOf(QRegularExpression(QStringLiteral("move .*"))),
              calls.indexOf(QRegularExpression(QStringLiteral("markRead .*"))));
    EXPECT_TRUE(diagnostics.text().contains("notification_action_queue_wait"));
}

VELTRANO_CHILD_ROLE(holdNotificationGate)
{
    // The child uses the system clock, because the gate is shared with another process.
    Clock &clock = Clock::system();
    const SyncOperationGate gate = SyncOperationGate::forDatabase(arguments.at(0), clock);
    // Reports "held" from inside the gate, then stays there until the parent writes a line.
    test::runTask(gate.run(FlowContext(), [](FlowContext) -> QCoro::Task<void> {
        test::ChildProcess::say("held");
        test::ChildProcess::hear();
        co_return;
    }));
    return 0;
}

TEST_F(NotificationActionTest, ProcessesActingOnOneAccountTakeTurnsAtTheGateFile)
{
    const NotificationActionEnvironment base = environment();
    // A copy of the environment that uses the system clock, so the action's wait at the gate runs
    // in real time like the child's.
    const NotificationActionEnvironment env{.supportFolder = base.supportFolder,
                                            .secureStore = base.secureStore,
                                            .mailboxFactory = base.mailboxFactory,
                                            .sessions = base.sessions,
                                            .clock = Clock::system()};
    const QString gate = BackgroundMailNotificationAction::gateFile(dir.path(), QStringLiteral("a1"));
    // Creates the gate file up front, so the child and this process open the same file.
    QFile(gate).open(QIODevice::WriteOnly);
    test::ChildProcess other("holdNotificationGate", {gate});
    ASSERT_EQ(other.readLine(), "held");
    bool done = false;
    auto acting = [](NotificationActionEnvironment e, bool &finished) -> QCoro::Task<void> {
        co_await BackgroundMailNotificationAction(e).run(intent(MailNotificationAction::markRead));
        finished = true;
    };
    // Starts the action without awaiting it; done is set only once it gets through the gate.
    acting(env, done).then([] {});
    // The condition is never true, so this just waits 400 ms, during which the action must stay
    // blocked with no mailbox calls.
    test::waitUntil([] { return false; }, 400ms);
    EXPECT_FALSE(done);
    EXPECT_TRUE(calls.isEmpty());
    // The child leaves the gate and exits, after which the blocked action must get through and log
    // its markRead.
    other.writeLine("release");
    EXPECT_EQ(other.waitForExit(), 0);
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    EXPECT_TRUE(calls.contains(QStringLiteral("markRead a1 42/7 INBOX")));
}

TEST_F(NotificationActionTest, TapEntryDefersADeleteThatCouldNotSignInAndLogsOtherFailures)
{
    test::RecordedDiagnostics diagnostics;
    UnavailableNotificationService service;
    MailNotifications notifications(service);
    RecordingBackgroundTaskScheduler scheduler;
    // The handler factory returns no handlers; the scheduler records registrations, or refuses
    // them once refuse is set.
    const NotificationTapServices services{service, notifications, scheduler, [] { return BackgroundTaskHandlers{}; }};
    auto respond = [&](const MailNotificationIntent &i, const QString &actionId) {
        runTask(mailNotificationTapBackground({.notificationId = 5, .actionId = actionId, .payload = i.selection.encode()},
                                              services, environment()));
    };
    // An open intent tapped with the reply action id makes no mailbox call.
    respond(intent(MailNotificationAction::open), QStringLiteral("veltrano.reply"));
    EXPECT_TRUE(calls.isEmpty());

    // A delete that cannot sign in is deferred by registering the pendingDelete background task.
    failures = {std::make_exception_ptr(MailSignInUnavailable())};
    respond(intent(MailNotificationAction::remove), QStringLiteral("veltrano.delete"));
    ASSERT_EQ(scheduler.registered.size(), 1);
    EXPECT_EQ(scheduler.registered[0].taskName, background_task::pendingDelete);

    // A transient failure on mark read is logged and not deferred.
    failures = {std::make_exception_ptr(MailFailure(QStringLiteral("Busy."), true))};
    respond(intent(MailNotificationAction::markRead), QStringLiteral("veltrano.mark-read"));
    // With the scheduler refusing, a second delete that cannot sign in registers nothing. It is
    // only logged, so the count stays 1.
    scheduler.refuse = true;
    failures = {std::make_exception_ptr(MailSignInUnavailable())};
    respond(intent(MailNotificationAction::remove), QStringLiteral("veltrano.delete"));
    EXPECT_EQ(scheduler.registered.size(), 1);
    const QByteArray log = diagnostics.text();
    EXPECT_TRUE(log.contains("notification_delete_pending"));
    EXPECT_TRUE(log.contains("provider_transient"));
    EXPECT_TRUE(log.contains("provider_sign_in_unavailable"));
}

TEST(NotificationActionDovecot, ADeferredDeleteAfterAValidityChangeActsOnNothing)
{
    // Skips the test when the server rig is not installed.
    VELTRANO_REQUIRE_RIG(test::DovecotServer::isInstalled(), "dovecot is not installed");
    test::DovecotServer server;
    server.saveMessage(QStringLiteral("alice"), QStringLiteral("INBOX"), test::testMessage(QStringLiteral("Keep me")));
    QTemporaryDir dir;
    MemorySecureStore secure;
    ManualClock clock;
    NotificationGatewaySessions sessions(clock);
    const ClientAccount alice = account(QStringLiteral("a1"), server.host(), server.implicitTlsPort());
    test::runTask(AccountVault(secure).write({alice}));
    const gateway::MailGatewayOptions options = test::dovecotGatewayOptions(server, clock);
    gateway::MailGateway gateway({}, options);
    const QList<MailItem> before = test::runTask(gateway.messages(alice, QStringLiteral("INBOX")));
    ASSERT_EQ(before.size(), 1);

    MailNotificationSelection stale;
    stale.accountId = QStringLiteral("a1");
    stale.uid = quint32(before[0].uid());
    stale.uidValidity = quint32(before[0].validity() + 1); // the folder was recreated since
    // The deferred delete's deadline is an hour ahead, so it is still due to run now.
    const DeferredNotificationDelete deferred({stale, MailNotificationAction::remove}, clock.now().addSecs(3600));
    NotificationActionEnvironment env{.supportFolder = dir.path(),
                                      .secureStore = secure,
                                      .mailboxFactory = GatewayNotificationMailbox::factory(options),
                                      .sessions = sessions,
                                      .clock = clock};
    QStringList reported;
    // The deferred delete runs the action and gets back a state file, a completion callback and a
    // failure callback; the failure callback counts reports.
    const bool finished = test::runTask(deferred.run(
        [&env](MailNotificationIntent i) { return BackgroundMailNotificationAction(env).run(std::move(i)); },
        deferred.stateFile(dir.path()), [](MailNotificationIntent) -> QCoro::Task<void> { co_return; },
        [&](MailNotificationIntent, std::exception_ptr) -> QCoro::Task<void> {
            reported << QStringLiteral("failure");
            co_return;
        },
        clock));
    // The run finishes with one reported failure. The message stays in INBOX and Trash stays
    // empty, so the stale validity acted on nothing.
    EXPECT_TRUE(finished);
    EXPECT_EQ(reported.size(), 1);
    EXPECT_EQ(test::runTask(gateway.messages(alice, QStringLiteral("INBOX"))).size(), 1);
    EXPECT_TRUE(test::runTask(gateway.messages(alice, QStringLiteral("Trash"))).isEmpty());
    // Closes the browsing session that the gateway opened for the listings above.
    test::runTask(gateway.closeBrowsing());
}

} // namespace
} // namespace veltrano
