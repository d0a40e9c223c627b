/*
 * Exercises NewMailTracker, which decides from a fetched folder listing which messages are newly
 * arrived, keeps a per-mailbox mark in the ClientStore and passes new arrivals to
 * MailNotifications. Each test builds listings with the helpers below, calls observe through the
 * fixture (which runs the coroutine to completion), then checks the stored mark read back under
 * mailboxKey, the notices recorded by a fake NotificationService, and the outcome strings reported
 * through onAlertOutcome. IMAP mailboxes keep a JSON watermark of validity, highest uid and
 * generation, while Graph mailboxes keep a JSON list of seen ids. A snapshot captured before
 * observing lets competing checkers race, including two child processes on one store file, so that
 * only one of them claims new mail.
 */
#include "core/errors.h"
#include "core/json.h"
#include "core/utc_timestamp.h"
#include "data/local/local_cipher.h"
#include "data/settings/client_store.h"
#include "notifications/mail_notifications.h"
#include "platform/unavailable_notification_service.h"
#include "sync/new_mail/new_mail_tracker.h"
#include "sync/new_mail/stale_new_mail_snapshot.h"
#include "support/async_test.h"
#include "support/child_process.h"
#include "support/failure_of.h"
#include "support/manual_clock.h"
#include "support/qt_printers.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace veltrano::test {
namespace {

const QString inbox = QStringLiteral("INBOX");

// Records every notice; answers as the test says (posted, refused, fails).
class RecordingService : public NotificationService {
public:
    // posted makes show return true, refused makes it return false, and fails throws StateError
    // instead of returning.
    enum class Answer { posted, refused, fails };

    QCoro::Task<void> initialize() override { co_return; }
    QCoro::Task<bool> show(NotificationNotice notice) override
    {
        // The notice is recorded before the answer is applied, so refused and failing notices
        // still show up in notices.
        notices.push_back(notice);
        if (answer == Answer::fails)
            throw StateError(QStringLiteral("The notice could not be shown."));
        co_return answer == Answer::posted;
    }

    Answer answer = Answer::posted;
    std::vector<NotificationNotice> notices;
};

// The host is mixed case on purpose: the key test lowers it and expects the same mailbox key.
ClientAccount imapAccount()
{
    ClientAccount::Fields f;
    f.id = QStringLiteral("acct1");
    f.email = QStringLiteral("me@example.com");
    f.username = QStringLiteral("me");
    f.imapHost = QStringLiteral("IMAP.Example.com");
    return ClientAccount(f);
}

ClientAccount graphAccount()
{
    ClientAccount::Fields f;
    f.id = QStringLiteral("acct2");
    f.email = QStringLiteral("me@example.org");
    f.oauthProvider = QStringLiteral("microsoft_graph");
    return ClientAccount(f);
}

// The sender has surrounding spaces; the alert test expects the title to start with the trimmed
// name, so the notice trims it.
MailItem imapMessage(qint64 uid, qint64 validity = 7, bool read = false)
{
    MailItem::Fields f;
    f.uid = uid;
    f.validity = validity;
    f.folder = inbox;
    f.from = QStringLiteral("  Ann  ");
    f.subject = QStringLiteral("Message %1").arg(uid);
    f.read = read;
    return MailItem(f);
}

// Graph messages carry only graphId and no uid; an empty id is rejected as an inconsistent
// snapshot.
MailItem graphMessage(const QString &id, bool read = false)
{
    MailItem::Fields f;
    f.graphId = id;
    f.folder = inbox;
    f.email = QStringLiteral(" bob@example.net ");
    f.subject = QStringLiteral("About ") + id;
    f.read = read;
    return MailItem(f);
}

// Newest first, as a fetched listing.
QList<MailItem> imapListing(qint64 from, qint64 to, qint64 validity = 7)
{
    // Counting down gives newest first, e.g. imapListing(1, 3) yields uids 3, 2, 1; when from > to
    // the list is empty.
    QList<MailItem> items;
    for (qint64 uid = to; uid >= from; --uid)
        items << imapMessage(uid, validity);
    return items;
}

// Tests compare whole strings, so this must match the tracker's exact JSON text, key order
// included.
QString watermark(qint64 validity, qint64 uid, qint64 generation)
{
    return QStringLiteral("{\"validity\":%1,\"uid\":%2,\"generation\":%3}").arg(validity).arg(uid).arg(generation);
}

// A fixed key lets the child processes open the same encrypted store file as the parent.
QByteArray storeKey() { return QByteArray(32, '\x5a'); }

// Members are built in declaration order: the temp dir, then the cipher, then the store inside the
// dir, then the fake service, then the notifications over it, then the clock, and last the tracker
// over store, notifications and clock.
class NewMailTrackerTest : public ::testing::Test {
protected:
    QString path() const { return _dir.filePath(QStringLiteral("client-data.db")); }

    bool observe(const ClientAccount &account, QList<MailItem> messages, NewMailObservation options = {})
    {
        // Blocks until the observation finishes; the result is true only when the listing held
        // mail that counts as new.
        return runTask(tracker.observe(account, inbox, std::move(messages), std::move(options)));
    }
    QString stored(const ClientAccount &account)
    {
        // Returns "(none)" when nothing is stored, so a missing mark still compares as a string.
        return store.syncMeta(NewMailTracker::mailboxKey(account, inbox)).value_or(QStringLiteral("(none)"));
    }
    // Every reported alert outcome is appended to outcomes, which lets tests check the order in
    // which outcomes were reported.
    NewMailObservation reporting(bool alert = true)
    {
        NewMailObservation o;
        o.alert = alert;
        o.onAlertOutcome = [this](const QString &outcome) { outcomes << outcome; };
        return o;
    }

    QTemporaryDir _dir;
    LocalCipher cipher{storeKey()};
    ClientStore store{path(), cipher};
    RecordingService service;
    MailNotifications notifications{service};
    ManualClock clock;
    NewMailTracker tracker{store, notifications, clock};
    QStringList outcomes;
};

TEST_F(NewMailTrackerTest, MailboxKeysHashTheMailboxIdentity)
{
    const QString key = NewMailTracker::mailboxKey(imapAccount(), inbox);
    EXPECT_TRUE(key.startsWith(QStringLiteral("mail-alert-watermark:")));
    EXPECT_EQ(key.size(), QStringLiteral("mail-alert-watermark:").size() + 44);
    // The host is compared without letter case; the folder is part of it.
    ClientAccount::Fields lower = imapAccount().fields();
    lower.imapHost = lower.imapHost.toLower();
    EXPECT_EQ(NewMailTracker::mailboxKey(ClientAccount(lower), inbox), key);
    EXPECT_NE(NewMailTracker::mailboxKey(imapAccount(), QStringLiteral("Archive")), key);
    EXPECT_TRUE(NewMailTracker::mailboxKey(graphAccount(), inbox).startsWith(QStringLiteral("graph-mail-alert-seen:")));
}

TEST_F(NewMailTrackerTest, ImapWatermarkAnnouncesEachUnreadMessageOnce)
{
    const ClientAccount account = imapAccount();
    // No stored mark yet: the first listing only records its highest uid 50 at validity 7,
    // generation 0, and announces nothing.
    EXPECT_FALSE(observe(account, imapListing(1, 50)));
    EXPECT_EQ(stored(account), watermark(7, 50, 0)) << "the first observation only records";

    // 51 unread and 52 already read: both move the mark, only 51 is new.
    QList<MailItem> listing = imapListing(1, 50);
    listing.prepend(imapMessage(51));
    listing.prepend(imapMessage(52, 7, true));
    // The mark moves to the highest uid, 52, even though 52 is read; the result is true because
    // unread 51 lies above the old mark of 50.
    EXPECT_TRUE(observe(account, listing));
    EXPECT_EQ(stored(account), watermark(7, 52, 0));
    EXPECT_FALSE(observe(account, listing)) << "the same listing again claims nothing";
    listing.prepend(imapMessage(53, 7, true));
    EXPECT_FALSE(observe(account, listing)) << "a read message is not new";
    EXPECT_EQ(stored(account), watermark(7, 53, 0));

    // A UIDVALIDITY change announces nothing and raises the generation; a
    // snapshot from before it is superseded.
    const NewMailSnapshot before = tracker.capture(account, inbox);
    // Validity 7 becomes 8: uids 1 to 3 are only recorded, and the generation goes from 0 to 1.
    EXPECT_FALSE(observe(account, imapListing(1, 3, 8)));
    EXPECT_EQ(stored(account), watermark(8, 3, 1));
    NewMailObservation late;
    late.snapshot = before;
    // The generation-0 snapshot no longer matches, so the claim fails with StaleNewMailSnapshot
    // and the mark stays at 8/3/1.
    EXPECT_THROW(observe(account, imapListing(1, 60, 8), late), StaleNewMailSnapshot);
    EXPECT_EQ(stored(account), watermark(8, 3, 1));
}

TEST_F(NewMailTrackerTest, AnEmptyFirstFolderLetsTheFirstArrivalsCount)
{
    const ClientAccount account = imapAccount();
    // An empty folder still stores a mark, with validity 0 and uid 0.
    EXPECT_FALSE(observe(account, {}));
    EXPECT_EQ(stored(account), watermark(0, 0, 0));
    // Leaving validity 0 counts as a validity change for the generation.
    EXPECT_TRUE(observe(account, imapListing(1, 2, 9)));
    EXPECT_EQ(stored(account), watermark(9, 2, 1));
}

TEST_F(NewMailTrackerTest, ADamagedWatermarkRestartsTheMailbox)
{
    const ClientAccount account = imapAccount();
    const QString key = NewMailTracker::mailboxKey(account, inbox);
    // Each value is unusable as a mark: it is not JSON, not an object, has no uid, has a uid that
    // is a string, or has a uid too large for a signed 64-bit integer.
    for (const char *damaged : {"not json", "[]", "{\"validity\":7}", "{\"validity\":7,\"uid\":\"5\"}",
                                "{\"validity\":7,\"uid\":18446744073709551615}"}) {
        SCOPED_TRACE(damaged);
        // Each case overwrites the mark, so it starts from the damage and not from the previous
        // repair. Each is then treated as no mark: the listing is only recorded.
        store.setSyncMeta(key, QString::fromUtf8(damaged));
        EXPECT_FALSE(observe(account, imapListing(1, 4)));
        EXPECT_EQ(stored(account), watermark(7, 4, 0));
    }
}

TEST_F(NewMailTrackerTest, ACheckerThatLostTheRaceInTheSameGenerationClaimsNothing)
{
    const ClientAccount account = imapAccount();
    observe(account, imapListing(1, 5));
    NewMailObservation shared;
    // Both observations share the snapshot taken at mark 5. The first claims uid 6. The second
    // finds the mark already at 6 in the same generation and returns false instead of throwing.
    shared.snapshot = tracker.capture(account, inbox);
    EXPECT_TRUE(observe(account, imapListing(1, 6), shared));
    EXPECT_FALSE(observe(account, imapListing(1, 6), shared));
    EXPECT_EQ(stored(account), watermark(7, 6, 0));
}

TEST_F(NewMailTrackerTest, RefusedListingsSnapshotsAndOwners)
{
    const ClientAccount account = imapAccount();
    observe(account, imapListing(1, 5));
    const QString before = stored(account);

    // Four listings are refused. The first mixes validity 8 into a validity-7 listing; the others
    // hold a message from another folder, uid 0, or validity 0.
    QList<MailItem> mixed = imapListing(6, 7);
    mixed << imapMessage(5, 8);
    MailItem::Fields elsewhere = imapMessage(6).fields();
    elsewhere.folder = QStringLiteral("Archive");
    for (const QList<MailItem> &listing :
         {mixed, QList<MailItem>{MailItem(elsewhere)}, QList<MailItem>{imapMessage(0)}, QList<MailItem>{imapMessage(6, 0)}})
        EXPECT_EQ(failureMessage([&] { observe(account, listing); }),
                  QStringLiteral("Inconsistent mailbox notification snapshot."));

    NewMailObservation foreign;
    // A snapshot whose key is not this mailbox's key.
    foreign.snapshot = NewMailSnapshot{QStringLiteral("mail-alert-watermark:other"), std::nullopt};
    EXPECT_EQ(failureMessage([&] { observe(account, imapListing(1, 6), foreign); }),
              QStringLiteral("Notification snapshot belongs to another mailbox."));

    NewMailObservation disowned;
    // When the caller's canClaim check or its asynchronous canPublish check says no, the
    // observation throws StaleNewMailSnapshot.
    disowned.canClaim = [] { return false; };
    EXPECT_THROW(observe(account, imapListing(1, 6), disowned), StaleNewMailSnapshot);
    NewMailObservation unpublishable;
    unpublishable.canPublish = []() -> QCoro::Task<bool> { co_return false; };
    EXPECT_THROW(observe(account, imapListing(1, 6), unpublishable), StaleNewMailSnapshot);
    EXPECT_EQ(stored(account), before) << "a checker that gave up must not move the mark";

    // Graph has its own consistency check; here it rejects a message with an empty id.
    EXPECT_EQ(failureMessage([&] { observe(graphAccount(), {graphMessage(QString())}); }),
              QStringLiteral("Inconsistent Microsoft mail snapshot."));
}

TEST_F(NewMailTrackerTest, GraphSeenSetKeepsTheNewest200)
{
    const ClientAccount account = graphAccount();
    QList<MailItem> listing;
    for (int i = 0; i < 150; ++i)
        listing << graphMessage(QStringLiteral("old%1").arg(i));
    // 150 ids are recorded. The next listing has 100 new ids, of which only new0 is unread, so it
    // returns true.
    EXPECT_FALSE(observe(account, listing, reporting())) << "the first observation only records";
    listing.clear();
    for (int i = 0; i < 100; ++i)
        listing << graphMessage(QStringLiteral("new%1").arg(i), i > 0);
    EXPECT_TRUE(observe(account, listing, reporting()));
    const json::Json seen = json::parse(stored(account));
    // The list is capped at 200, newest first: new0 to new99, then old0 to old99, dropping old100
    // to old149.
    ASSERT_EQ(seen.size(), 200u);
    EXPECT_EQ(seen.front(), "new0");
    EXPECT_EQ(seen.back(), "old99");
    EXPECT_FALSE(observe(account, listing, reporting())) << "ids already seen are not new";
    // Only the claiming round reported an outcome. It was notifications_off because the
    // mailNotifications setting was never turned on.
    EXPECT_EQ(outcomes, QStringList{"notifications_off"});
}

TEST_F(NewMailTrackerTest, AlertsFollowTheSwitchTheForegroundAndTheDevice)
{
    const ClientAccount account = imapAccount();
    qint64 uid = 10;
    observe(account, imapListing(1, uid));
    // One new message per round.
    auto round = [&](NewMailObservation options) {
        ++uid;
        // Each round adds uid + 1 above the previous mark, so every round claims exactly one
        // message.
        return observe(account, imapListing(1, uid), std::move(options));
    };

    EXPECT_TRUE(round(reporting(false)));
    EXPECT_TRUE(round(reporting()));
    EXPECT_EQ(outcomes, QStringList{"notifications_off"}) << "IMAP reports nothing when alerts were not asked for";
    EXPECT_TRUE(service.notices.empty());
    // Outcomes reported so far wrote no notificationStatus entry.
    EXPECT_FALSE(store.syncMeta(QStringLiteral("notificationStatus")));

    store.setSyncMeta(QStringLiteral("mailNotifications"), QStringLiteral("true"));
    // The foreground was seen 119 s ago, so the next alert is suppressed. After 1 s it was 120 s
    // ago, and the alert is submitted.
    store.setSyncMeta(QStringLiteral("foregroundSeenAt"), formatUtcTimestamp(clock.now().addSecs(-119)));
    outcomes.clear();
    EXPECT_TRUE(round(reporting()));
    clock.advance(std::chrono::seconds(1));
    EXPECT_TRUE(round(reporting()));
    EXPECT_EQ(outcomes, (QStringList{"suppressed_while_visible", "submitted"}));
    ASSERT_EQ(service.notices.size(), 1u);
    EXPECT_EQ(service.notices[0].title, QStringLiteral("Ann · me@example.com"));
    EXPECT_EQ(service.notices[0].body, QStringLiteral("Message %1").arg(uid));
    // The payload names the account, the uid and the validity of the announced message.
    EXPECT_EQ(service.notices[0].payload, QStringLiteral("{\"a\":\"acct1\",\"u\":%1,\"v\":7}").arg(uid));
    // A successful post stores an empty status, replacing any earlier status message.
    EXPECT_EQ(store.syncMeta(QStringLiteral("notificationStatus")), QString());

    service.answer = RecordingService::Answer::refused;
    // Refused and failing posts still return true and move the mark; only the status text and the
    // outcome differ.
    EXPECT_TRUE(round(reporting()));
    EXPECT_EQ(store.syncMeta(QStringLiteral("notificationStatus")),
              QStringLiteral("This device is blocking Veltrano alerts. Allow notifications in system settings."));
    service.answer = RecordingService::Answer::fails;
    EXPECT_TRUE(round(reporting()));
    EXPECT_EQ(store.syncMeta(QStringLiteral("notificationStatus")),
              QStringLiteral("A mail alert could not be shown. Mail checks will continue."));
    // mid(2) skips the suppressed and submitted outcomes from the earlier rounds.
    EXPECT_EQ(outcomes.mid(2), (QStringList{"blocked_by_device", "posting_failed"}));
    EXPECT_EQ(stored(account), watermark(7, uid, 0)) << "a failed alert keeps the claim";

    // Graph: the sender falls back to the address; alert false is reported.
    const ClientAccount graph = graphAccount();
    service.answer = RecordingService::Answer::posted;
    // The first Graph observation only records g1.
    observe(graph, {graphMessage("g1")});
    outcomes.clear();
    // For Graph, an observation with alert set to false reports disabled_by_caller, while IMAP
    // reports nothing.
    EXPECT_TRUE(observe(graph, {graphMessage("g2"), graphMessage("g1")}, reporting(false)));
    EXPECT_TRUE(observe(graph, {graphMessage("g3"), graphMessage("g2")}, reporting()));
    EXPECT_EQ(outcomes, (QStringList{"disabled_by_caller", "submitted"}));
    EXPECT_EQ(service.notices.back().title, QStringLiteral("bob@example.net · me@example.org"));
    EXPECT_EQ(service.notices.back().payload, QStringLiteral("{\"a\":\"acct2\",\"g\":\"g3\"}"));
}

TEST_F(NewMailTrackerTest, TheBuiltInServiceGivesTheDeviceBlockedOutcome)
{
    // The built-in unavailable service behaves like a device that refuses alerts, even with the
    // setting on.
    UnavailableNotificationService unavailable;
    MailNotifications builtIn(unavailable);
    NewMailTracker onThisPlatform(store, builtIn, clock);
    store.setSyncMeta(QStringLiteral("mailNotifications"), QStringLiteral("true"));
    // The first observation, with default options, only records the mark.
    runTask(onThisPlatform.observe(imapAccount(), inbox, imapListing(1, 2), {}));
    EXPECT_TRUE(runTask(onThisPlatform.observe(imapAccount(), inbox, imapListing(1, 3), reporting())));
    EXPECT_EQ(outcomes, QStringList{"blocked_by_device"});
}

// ---- two processes on one store file ----

VELTRANO_CHILD_ROLE(observeNewMail)
{
    // Runs in a child process on the parent's store file (argument 0) with the same key, and
    // captures a snapshot before the parent says to proceed.
    const LocalCipher cipher(storeKey());
    ClientStore store(arguments.at(0), cipher);
    UnavailableNotificationService service;
    MailNotifications notifications(service);
    NewMailTracker tracker(store, notifications);
    NewMailObservation options;
    options.snapshot = tracker.capture(imapAccount(), inbox);
    // Prints the snapshot it captured, so the parent can check that both children saw the same
    // mark.
    ChildProcess::say(options.snapshot->value.value_or(QStringLiteral("(none)")).toUtf8());
    // Blocks until the parent writes a line, so both children hold their snapshots before either
    // one observes.
    ChildProcess::hear();
    const bool found = runTask(tracker.observe(imapAccount(), inbox, imapListing(1, 21), options));
    ChildProcess::say(found ? "claimed" : "nothing");
    return 0;
}

TEST_F(NewMailTrackerTest, OfTwoProcessesWithTheSameSnapshotExactlyOneClaims)
{
    // Seeds the mark at uid 20, so uid 21 in the children's listing is the only new message.
    observe(imapAccount(), imapListing(1, 20));
    ChildProcess first("observeNewMail", {path()});
    ChildProcess second("observeNewMail", {path()});
    const QByteArray firstSnapshot = first.readLine();
    EXPECT_EQ(firstSnapshot, watermark(7, 20, 0).toUtf8());
    EXPECT_EQ(second.readLine(), firstSnapshot);
    first.writeLine("go");
    second.writeLine("go");
    const QByteArrayList answers{first.readLine(), second.readLine()};
    // Both children tried to claim uid 21 from the same snapshot, and only one may succeed; the
    // mark ends at 21 either way.
    EXPECT_EQ(answers.count("claimed"), 1) << answers.join(' ').constData();
    EXPECT_EQ(answers.count("nothing"), 1);
    EXPECT_EQ(first.waitForExit(), 0);
    EXPECT_EQ(second.waitForExit(), 0);
    EXPECT_EQ(stored(imapAccount()), watermark(7, 21, 0));
}

} // namespace
} // namespace veltrano::test
