/*
 * Tests ImapLoginPolicy, which gates IMAP sign-ins per account identity. The tests cover
 * identity-key hashing, cooldowns that double with each counted failure, reset on success,
 * diagnostic events, and state kept per object in memory or shared through an SQLite file in a
 * folder. They also check refusal when that store or its lock cannot be used, a five-second wait
 * for a second sign-in of the same identity (including one held by a child process), and reuse of
 * the shared policy per canonical folder. A manual clock that counts sleeps drives every cooldown
 * and retry, and events are read back from the diagnostic log file.
 */
#include "core/async/signal_race.h"
#include "core/sqlite.h"
#include "diagnostics/diagnostic_log.h"
#include "data/signin/imap_login_policy.h"
#include "support/manual_clock.h"
#include "support/async_test.h"
#include "support/child_process.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <optional>

using namespace std::chrono_literals;

namespace veltrano {
namespace {

// Only the account id, IMAP host, port and username vary; the identity key test shows these are
// the fields the key depends on.
ClientAccount account(QString id = QStringLiteral("acct-1"), QString host = QStringLiteral("imap.example.com"),
                      qint64 port = 993, QString user = QStringLiteral("alice@example.com"))
{
    ClientAccount::Fields fields;
    fields.id = std::move(id);
    fields.email = QStringLiteral("alice@example.com");
    fields.username = std::move(user);
    fields.password = QStringLiteral("secret");
    fields.imapHost = std::move(host);
    fields.imapPort = port;
    fields.smtpHost = QStringLiteral("smtp.example.com");
    fields.smtpPort = 465;
    return ClientAccount(fields);
}

// The failure categories the policy counts; other texts, including these in another letter case,
// are ignored.
const QString kLimited = QStringLiteral("authenticate_limited");
const QString kUnavailable = QStringLiteral("authenticate_unavailable");
const QString kProviderError = QStringLiteral("authenticate_provider_error");

// Started by the cross-process test: signs in with the policy on the folder
// and stays inside `open` until the parent says so.
VELTRANO_CHILD_ROLE(holdImapLogin)
{
    // The folder arrives as the first argument; "held" is sent from inside open, which blocks
    // until the parent writes a line, and "released" follows once connect returns.
    ImapLoginPolicy policy(arguments.value(0));
    test::runTask(policy.connect(account(), []() -> QCoro::Task<void> {
        test::ChildProcess::say("held");
        test::ChildProcess::hear();
        co_return;
    }));
    test::ChildProcess::say("released");
    return 0;
}

class ImapLoginPolicyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The diagnostic log is pointed at this test's folder and manual clock, so events() sees
        // only this test's events.
        ASSERT_TRUE(_dir.isValid());
        DiagnosticLog::setSupportFolder(_dir.filePath(QStringLiteral("support")));
        DiagnosticLog::setClock(&clock);
    }
    void TearDown() override
    {
        // Flushed before the clock and folder are cleared so buffered events still reach this
        // test's log.
        test::runTask(DiagnosticLog::flush());
        DiagnosticLog::setClock(nullptr);
        DiagnosticLog::setSupportFolder(QString());
    }

    QString folder() const { return _dir.filePath(QStringLiteral("policy")); }

    // A policy of each kind on the manual clock.
    std::unique_ptr<ImapLoginPolicy> policy(bool onDisk)
    {
        // With no folder the state lives only in this object; the on-disk folder is created first
        // because each call builds a new policy on the same folder.
        if (!onDisk)
            return std::make_unique<ImapLoginPolicy>(std::nullopt, clock);
        QDir().mkpath(folder());
        return std::make_unique<ImapLoginPolicy>(folder(), clock);
    }

    // Whether connect() runs `open` now; a refusal must be the sign-in
    // refusal and must not have called `open`.
    bool signsIn(ImapLoginPolicy &policy, const ClientAccount &who = account())
    {
        // open returns 7 so a passing sign-in is checked to have run open and handed its result
        // back. Any exception other than MailSignInUnavailable escapes and fails the test.
        bool opened = false;
        try {
            const int result = test::runTask(policy.connect(who, [&]() -> QCoro::Task<int> {
                opened = true;
                co_return 7;
            }));
            EXPECT_EQ(result, 7);
            return true;
        } catch (const MailSignInUnavailable &failure) {
            EXPECT_TRUE(failure.transient());
            EXPECT_FALSE(opened);
            return false;
        }
    }

    // The events recorded so far, one JSON text per line.
    QList<QByteArray> events()
    {
        // Flushed first because writes may be buffered; a missing file means no events yet.
        test::runTask(DiagnosticLog::flush());
        QFile file(DiagnosticLog::logFilePath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QList<QByteArray> lines = file.readAll().split('\n');
        // Splitting at each newline leaves an empty last piece, which is dropped.
        lines.removeAll(QByteArray());
        return lines;
    }

    std::optional<std::int64_t> storedFailures(const ClientAccount &who = account())
    {
        // Reads the count straight from the policy's database; nullopt means no row for the
        // identity's key.
        Database store(QDir(folder()).filePath(QStringLiteral("imap-login-policy.db")));
        const auto value = store.scalar(QStringLiteral("SELECT failures FROM login_failures WHERE identity=?"),
                                        ImapLoginPolicy::identityKey(who));
        return value ? std::optional(std::get<std::int64_t>(*value)) : std::nullopt;
    }

    // Counts sleeps, so a test can wait for each retry of a waiting sign-in.
    class CountingClock : public ManualClock {
    public:
        // Counted before delegating, so a test can wait until a waiting sign-in has started its
        // next sleep before advancing time.
        QCoro::Task<void> sleep(std::chrono::milliseconds delay) override
        {
            ++sleeps;
            return ManualClock::sleep(delay);
        }
        int sleeps = 0;
    };
    CountingClock clock;

private:
    QTemporaryDir _dir;
};

TEST(ImapLoginPolicyKey, OneIdentityPerAccountServerAndUser)
{
    // The compact JSON array, hashed: ["acct-1","imap.example.com",993,"alice@example.com"].
    EXPECT_EQ(ImapLoginPolicy::identityKey(account()),
              QStringLiteral("7b79183ee2661c24f501b12f4641b16901552522fd3b06e7a57598b795b2b48c"));
    // Only quotation marks, backslashes and control characters are escaped.
    EXPECT_EQ(ImapLoginPolicy::identityKey(account(QStringLiteral("q\"\\ \u00e9\x01\n"), QStringLiteral("h"), 1,
                                                   QStringLiteral("\u00dc"))),
              QStringLiteral("9c0692d2b7a6c3272085f857ea7b0bb09b96f76999380763f71b1efd66b9b3a6"));

    // Surrounding whitespace, including a no-break space, is trimmed, and host and user differ
    // only in letter case, yet the key is unchanged.
    const QString key = ImapLoginPolicy::identityKey(account());
    EXPECT_EQ(ImapLoginPolicy::identityKey(account(QStringLiteral("acct-1"), QStringLiteral(" IMAP.Example.COM\t"),
                                                   993, QStringLiteral("\u00a0Alice@Example.com "))),
              key);
    // Password, token, email, name and SMTP host do not feed the key.
    ClientAccount::Fields other = account().fields();
    other.password = QStringLiteral("changed");
    other.oauthAccessToken = QStringLiteral("token");
    other.email = QStringLiteral("other@example.com");
    other.name = QStringLiteral("Alice");
    other.smtpHost = QStringLiteral("smtp.other.example");
    EXPECT_EQ(ImapLoginPolicy::identityKey(ClientAccount(other)), key);

    // Changing any one of account id, port or username gives another key.
    EXPECT_NE(ImapLoginPolicy::identityKey(account(QStringLiteral("acct-2"))), key);
    EXPECT_NE(ImapLoginPolicy::identityKey(account(QStringLiteral("acct-1"), QStringLiteral("imap.example.com"), 143)),
              key);
    EXPECT_NE(ImapLoginPolicy::identityKey(account(QStringLiteral("acct-1"), QStringLiteral("imap.example.com"), 993,
                                                   QStringLiteral("bob@example.com"))),
              key);
}

TEST_F(ImapLoginPolicyTest, CooldownsDoubleUpToThirtyMinutesAndAllowSignInAtTheirEnd)
{
    struct Case {
        const char *name;
        QList<QString> categories;
        QList<int> minutes;
    };
    // Minutes of cooldown after each failure: limited starts at 5, the others at 1, each doubling
    // up to 30.
    const Case cases[] = {
        {"limited", QList<QString>(7, kLimited), {5, 10, 20, 30, 30, 30, 30}},
        {"unavailable", QList<QString>(7, kUnavailable), {1, 2, 4, 8, 16, 30, 30}},
        {"provider error", QList<QString>(3, kProviderError), {1, 2, 4}},
        // The categories share one count: a limited failure after two
        // unavailable ones is the third.
        {"mixed", {kUnavailable, kUnavailable, kLimited}, {1, 2, 20}},
    };
    // Every case runs both in memory and on disk.
    for (const bool onDisk : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (onDisk ? " on disk" : " in memory"));
            auto p = policy(onDisk);
            // Clears any count a previous on-disk case left, since every on-disk policy here
            // shares one folder.
            p->authenticated(account());
            for (qsizetype i = 0; i < c.categories.size(); ++i) {
                SCOPED_TRACE(i + 1);
                p->defer(account(), c.categories[i]);
                // The clock keeps running across iterations; for the third limited failure this
                // stops at 20 min minus 1 ms.
                clock.advance(std::chrono::minutes(c.minutes[i]) - 1ms);
                EXPECT_FALSE(signsIn(*p));
                // At exactly the stored end the cooldown has lapsed.
                clock.advance(1ms);
                EXPECT_TRUE(signsIn(*p));
            }
            // The stored count stops at 6: seven failures leave 6, three leave 3.
            if (onDisk)
                EXPECT_EQ(storedFailures(), std::min<std::int64_t>(c.categories.size(), 6));
        }
    }
}

TEST_F(ImapLoginPolicyTest, AShorterCooldownNeverReplacesALongerOne)
{
    for (const bool onDisk : {false, true}) {
        SCOPED_TRACE(onDisk ? "on disk" : "in memory");
        auto p = policy(onDisk);
        p->authenticated(account());
        // After 5, 10 and 20 minutes, the fourth limited failure sets an end 30 minutes away.
        for (int i = 0; i < 4; ++i)
            p->defer(account(), kLimited); // 30 minutes from now
        // Its 16-minute end is earlier, so the stored 30-minute end stays.
        p->defer(account(), kUnavailable); // the fifth failure: 16 minutes
        clock.advance(30min - 1ms);
        EXPECT_FALSE(signsIn(*p));
        clock.advance(1ms);
        EXPECT_TRUE(signsIn(*p));
    }
}

TEST_F(ImapLoginPolicyTest, ASuccessfulSignInClearsTheCountAndCooldown)
{
    auto p = policy(true);
    // Two unavailable failures give a 2-minute cooldown, which has ended by the time of the
    // success.
    p->defer(account(), kUnavailable);
    p->defer(account(), kUnavailable);
    clock.advance(2min);
    // Success deletes the identity's failure row and empties the cooldown table.
    p->authenticated(account());
    EXPECT_EQ(storedFailures(), std::nullopt);
    Database store(QDir(folder()).filePath(QStringLiteral("imap-login-policy.db")));
    EXPECT_EQ(store.scalar(QStringLiteral("SELECT count(*) FROM cooldown")), SqlValue(std::int64_t(0)));
    // Doubling starts over.
    p->defer(account(), kUnavailable);
    clock.advance(1min);
    EXPECT_TRUE(signsIn(*p));
}

TEST_F(ImapLoginPolicyTest, UnknownCategoriesChangeNothingAndRecordNothing)
{
    auto p = policy(true);
    // An unknown text, an empty string, a timeout and the limited category in upper case are each
    // ignored.
    for (const QString &category : {QStringLiteral("authenticate_rejected"), QString(), QStringLiteral("timeout"),
                                    QStringLiteral("AUTHENTICATE_LIMITED")})
        p->defer(account(), category);
    EXPECT_TRUE(signsIn(*p));
    EXPECT_EQ(storedFailures(), std::nullopt);
    EXPECT_TRUE(events().isEmpty());
}

TEST_F(ImapLoginPolicyTest, CooldownsAreEventsWithTheHostAndNeverTheUser)
{
    auto p = policy(true);
    // The deferral records one event; the refused sign-in records a second.
    p->defer(account(), kLimited);
    EXPECT_FALSE(signsIn(*p));
    const auto lines = events();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].contains("\"event\":\"imap_login_cooldown\"")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains("\"failureType\":\"authenticate_limited\"")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains("\"event\":\"imap_login_deferred\"")) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains("\"failureType\":\"provider_cooldown\"")) << lines[1].toStdString();
    // Both name the IMAP host, and neither contains the user name, which also appears in the email
    // address.
    for (const QByteArray &line : lines) {
        EXPECT_TRUE(line.contains("\"providerHost\":\"imap.example.com\"")) << line.toStdString();
        EXPECT_FALSE(line.contains("alice")) << line.toStdString();
    }
}

TEST_F(ImapLoginPolicyTest, PoliciesWithoutAFolderShareNothing)
{
    // Two folderless policies: a cooldown in the first reaches neither the second nor another
    // identity.
    auto first = policy(false);
    auto second = policy(false);
    first->defer(account(), kLimited);
    EXPECT_FALSE(signsIn(*first));
    EXPECT_TRUE(signsIn(*second));
    // Another identity is not held back either.
    EXPECT_TRUE(signsIn(*first, account(QStringLiteral("acct-2"))));
}

TEST_F(ImapLoginPolicyTest, CooldownsOnDiskReachEveryPolicyOnTheFolder)
{
    // Both policies use the same folder's database, so a deferral through one refuses the other,
    // and a success through the second clears it for the first.
    auto first = policy(true);
    auto second = policy(true);
    first->defer(account(), kLimited);
    EXPECT_FALSE(signsIn(*second));
    second->authenticated(account());
    EXPECT_TRUE(signsIn(*first));
}

TEST_F(ImapLoginPolicyTest, AnUnusableStoreRefusesTheSignIn)
{
    auto p = policy(true);
    // A second connection holds an exclusive lock, so the policy cannot read its store and must
    // refuse as a transient unavailability.
    Database holder(QDir(folder()).filePath(QStringLiteral("imap-login-policy.db")));
    holder.exec(QStringLiteral("BEGIN EXCLUSIVE"));
    EXPECT_FALSE(signsIn(*p));
    // defer() rolls back and throws the store's failure.
    EXPECT_THROW(p->defer(account(), kLimited), SqliteError);
    holder.exec(QStringLiteral("ROLLBACK"));
    EXPECT_TRUE(signsIn(*p));
    // After the rollback the failed defer has left no count.
    EXPECT_EQ(storedFailures(), std::nullopt);
}

TEST_F(ImapLoginPolicyTest, ALockFileThatCannotBeCreatedPassesItsFailureOn)
{
    // The policy's folder is a regular file: nothing can be created in it.
    const QString notAFolder = folder() + QStringLiteral("-file");
    QFile file(notAFolder);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // The exception must come from connect before open runs.
    ImapLoginPolicy p(notAFolder, clock);
    bool opened = false;
    EXPECT_THROW(test::runTask(p.connect(account(), [&]() -> QCoro::Task<void> {
                     opened = true;
                     co_return;
                 })),
                 StateError);
    EXPECT_FALSE(opened);
}

TEST_F(ImapLoginPolicyTest, ASecondSignInOfTheSameIdentityWaitsFiveSecondsThenGivesUp)
{
    struct Case {
        const char *name;
        bool onDisk;
        bool otherProcess;
        bool releaseInTime;
    };
    // The first two cases hold the gate in this process; the others hold it from a child process,
    // which shares it only through the folder.
    const Case cases[] = {
        {"another flow, in memory", false, false, false},
        {"another flow, on disk", true, false, false},
        {"another process", true, true, false},
        {"another process that finishes after 2 s", true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto p = policy(c.onDisk);

        // The first sign-in holds the gate inside its `open` until released.
        std::optional<test::ChildProcess> child;
        QTimer releaseFirst;
        releaseFirst.setSingleShot(true);
        std::optional<QCoro::Task<void>> first;
        if (c.otherProcess) {
            // Waiting for "held" ensures the child is inside open before the second sign-in
            // starts.
            child.emplace("holdImapLogin", QStringList{folder()});
            ASSERT_EQ(child->readLine(), "held");
        } else {
            // This open waits for releaseFirst's timeout signal, so the gate stays taken until
            // release() starts the timer.
            first = p->connect(account(), [&]() -> QCoro::Task<void> {
                async::SignalRace released(std::chrono::hours(1));
                released.on(&releaseFirst, &QTimer::timeout);
                co_await released;
            });
        }
        // Ends whichever holder exists: the child must answer and exit with 0, or the timer fires
        // and the first task runs to its end.
        const auto release = [&] {
            if (child) {
                child->writeLine("release");
                ASSERT_EQ(child->readLine(), "released");
                EXPECT_EQ(child->waitForExit(), 0);
                child.reset();
            } else {
                releaseFirst.start(0);
                test::runTask(std::move(*first));
                first.reset();
            }
        };

        bool opened = false;
        bool finished = false;
        std::exception_ptr failure;
        // Sleeps from earlier cases share this clock, so steps are counted from this baseline.
        const int sleepsBefore = clock.sleeps;
        // A coroutine reaches its captures through the closure, so the
        // closure must outlive the task: named, not a temporary.
        const auto secondSignIn = [&]() -> QCoro::Task<void> {
            try {
                co_await p->connect(account(), [&]() -> QCoro::Task<void> {
                    opened = true;
                    co_return;
                });
            } catch (...) {
                failure = std::current_exception();
            }
            finished = true;
        };
        // The second sign-in retries, sleeping 100 ms on the manual clock between attempts.
        auto second = secondSignIn();
        // Another identity never waits for this one.
        EXPECT_TRUE(signsIn(*p, account(QStringLiteral("acct-2"))));

        // One attempt every 100 ms; the last one at 4.9 s.
        const int steps = c.releaseInTime ? 20 : 49;
        // Each step waits for that step's sleep, then advances 100 ms; 20 steps reach 2 s and 49
        // reach 4.9 s.
        for (int step = 1; step <= steps; ++step) {
            ASSERT_TRUE(test::waitUntil([&] { return finished || clock.sleeps == sleepsBefore + step; }));
            ASSERT_FALSE(finished) << "gave up after " << (step - 1) * 100 << " ms";
            clock.advance(100ms);
        }
        // Released at 2 s, the gate is free for the next attempt, which runs open.
        if (c.releaseInTime)
            release();
        ASSERT_TRUE(test::waitUntil([&] { return finished || clock.sleeps == sleepsBefore + steps + 1; }));
        // The sleep after the 4.9 s attempt is pending; ending it at 5 s must give up instead of
        // trying again.
        if (!c.releaseInTime) {
            ASSERT_FALSE(finished);
            clock.advance(100ms); // 5 s: no further attempt
        }
        ASSERT_TRUE(test::waitUntil([&] { return finished; }));
        // open runs only when the holder let go in time; otherwise the captured failure is the
        // transient refusal.
        EXPECT_EQ(opened, c.releaseInTime);
        if (c.releaseInTime)
            EXPECT_FALSE(failure);
        else
            EXPECT_THROW(std::rethrow_exception(failure), MailSignInUnavailable);

        // Released only after the check, so the refusal cannot have come from the gate opening.
        if (!c.releaseInTime)
            release();
        test::runTask(std::move(second));
        // With both sign-ins finished the gate is free and the same identity gets in.
        EXPECT_TRUE(signsIn(*p));
    }
}

TEST_F(ImapLoginPolicyTest, ConfiguringTheSameFolderKeepsThePolicyAndAnotherReplacesIt)
{
    QDir().mkpath(folder());
    const QString link = folder() + QStringLiteral("-link");
    // A symlink to the folder, so configuring through it tests that folders are compared by
    // canonical path.
    ASSERT_TRUE(QFile::link(folder(), link));
    // The shared policy outlives this test: it keeps the system clock.
    ImapLoginPolicy::configureDirectory(folder());
    const auto configured = ImapLoginPolicy::shared();
    // The shared policy reports the canonical path, not the path as given.
    EXPECT_EQ(configured->directory(), QDir(folder()).canonicalPath());
    configured->defer(account(), kLimited);

    // The link resolves to the same folder, so the same instance is kept and its cooldown still
    // refuses.
    ImapLoginPolicy::configureDirectory(link);
    EXPECT_EQ(ImapLoginPolicy::shared(), configured);
    EXPECT_FALSE(signsIn(*ImapLoginPolicy::shared()));

    const QString other = folder() + QStringLiteral("-other");
    QDir().mkpath(other);
    // A different folder replaces the instance, and its empty store lets the identity in.
    ImapLoginPolicy::configureDirectory(other);
    EXPECT_NE(ImapLoginPolicy::shared(), configured);
    EXPECT_TRUE(signsIn(*ImapLoginPolicy::shared()));

    // A folder that does not exist is rejected with ArgumentError.
    EXPECT_THROW(ImapLoginPolicy::configureDirectory(folder() + QStringLiteral("-missing")), ArgumentError);
}

} // namespace
} // namespace veltrano
