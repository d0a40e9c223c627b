/*
 * Drives NotificationRoutes against MailWindowFixture's window holding INBOX uids 3, 2 and 1 to
 * check how notification intents turn into actions: retrying while the workspace is busy, dropping
 * unknown accounts, group notices, which actions need a named message, deletes to Trash, and
 * responses from MailNotifications while the routes listen. The fixture clock only moves when a
 * test advances it, so retries fire exactly when a test steps time; settle() and waitUntil poll
 * until the asynchronous work is over. The last test checks the static pick() on its own.
 */
#include "mail_window_fixture.h"

#include "core/async/spawn.h"
#include "notifications/mail_notifications.h"
#include "platform/unavailable_notification_service.h"
#include "support/qt_printers.h"
#include "ui/workspace/notification_routes.h"

using namespace std::chrono_literals;

namespace veltrano::test {
namespace {

// Without a uid the selection names only the account, so the routes may choose a message
// themselves; with a uid it also pins validity 7, matching the "imap:7:N" keys of the loaded
// messages.
MailNotificationIntent intentFor(MailNotificationAction action, std::optional<qint64> uid,
                                 QString account = QStringLiteral("a1"))
{
    MailNotificationSelection s;
    s.accountId = std::move(account);
    if (uid) {
        s.uid = quint32(*uid);
        s.uidValidity = 7;
    }
    return {s, action};
}

class NotificationRoutesTest : public MailWindowFixture {
protected:
    void openRoutes()
    {
        // Three INBOX messages, newest uid first; the reply action only records each message's
        // identity key in `replies`, so the tests can see which message was chosen.
        open({header("INBOX", 3), header("INBOX", 2), header("INBOX", 1)});
        routes = std::make_unique<NotificationRoutes>(NotificationRoutes::Inputs{
            .window = *window,
            .reply = [this](MailItem item) { replies << item.identityKey(); },
        });
    }
    void TearDown() override
    {
        // The routes are destroyed before the fixture's own teardown, because they were built on
        // its window.
        routes.reset();
        MailWindowFixture::TearDown();
    }
    // Waits until the routes' work is over: nothing due on the clock, no
    // message call waiting, and the workspace idle or, while it is held
    // busy, the routes waiting for their retry.
    void settle()
    {
        EXPECT_TRUE(waitUntilSettled([&] {
            // While a hold keeps the workspace busy it never turns idle, so a scheduled retry also
            // counts as settled.
            return clock.nothingDue() && messages->waiting() == 0 &&
                (!state->busy() || (routes && routes->retryScheduled()));
        }));
    }
    // Keeps only the flag and move calls, which are the ones that change messages on the server,
    // and drops any reads.
    QStringList changes() const
    {
        QStringList kept;
        for (const QString &call : messages->calls)
            if (call.startsWith(u"flag") || call.startsWith(u"move"))
                kept << call;
        return kept;
    }

    std::unique_ptr<NotificationRoutes> routes;
    QStringList replies;
};

TEST_F(NotificationRoutesTest, AnIntentDuringAnActionIsActedOnWithinHalfASecondAfterIt)
{
    openRoutes();
    // The workspace stays busy until the gate is set, so the intent cannot run yet.
    const auto gate = holdBusy();
    routes->queue(intentFor(MailNotificationAction::markRead, 2));
    settle();
    EXPECT_TRUE(routes->pending());
    EXPECT_TRUE(routes->retryScheduled());
    // One 500 ms step triggers one retry; the workspace is still busy, so the retry schedules
    // another.
    clock.advance(500ms);
    settle();
    EXPECT_TRUE(routes->pending()); // still busy: tried again, waits again
    gate->setValue(true);
    ASSERT_TRUE(waitUntil([&] { return !state->busy(); }));
    // After the gate is released, the next half-second step runs the retry that finally succeeds.
    clock.advance(500ms);
    ASSERT_TRUE(waitUntil([&] { return !changes().isEmpty() && !state->busy(); }));
    EXPECT_FALSE(routes->pending());
    EXPECT_EQ(changes(), QStringList{QStringLiteral("flag imap:7:2 read=1 starred=-")});
    // Marking uid 2 read leaves 2 of the 3 INBOX messages unread.
    EXPECT_EQ(unreadIn("INBOX"), 2);
}

TEST_F(NotificationRoutesTest, AnIntentForARemovedAccountIsDropped)
{
    openRoutes();
    // An account id that is not configured drops the intent outright: no retry, no server call and
    // no banner.
    routes->queue(intentFor(MailNotificationAction::open, 2, QStringLiteral("gone")));
    settle();
    EXPECT_FALSE(routes->pending());
    EXPECT_FALSE(routes->retryScheduled());
    EXPECT_TRUE(messages->calls.isEmpty());
    EXPECT_FALSE(state->errorBanner());
}

TEST_F(NotificationRoutesTest, AGroupNoticeShowsTheSavedInboxAndAsksForARefresh)
{
    openRoutes();
    const int refreshes = mailRefreshRuns;
    MailNotificationSelection group;
    // The group key comes from a selection that names only account a1 and no message.
    group.groupKey = mail_notification_ids::groupKeyForSelection(intentFor(MailNotificationAction::open, {}).selection);
    routes->queue({group, MailNotificationAction::open});
    // A group notice is acted on when it triggers a mail refresh, so the test waits for the
    // refresh count to grow.
    ASSERT_TRUE(waitUntil([&] { return mailRefreshRuns > refreshes; }));
    EXPECT_EQ(state->workspaceAccounts().selected()->id(), QStringLiteral("a1"));
    EXPECT_EQ(state->mailboxView().currentFolder(), QStringLiteral("INBOX"));
    // A group notice selects the account and its INBOX but opens no message and sends nothing to
    // the server.
    EXPECT_FALSE(state->workspaceReading().openedMessage());
    EXPECT_TRUE(messages->calls.isEmpty());
}

TEST_F(NotificationRoutesTest, OnlyANamedMessageIsMarkedReadOrDeleted)
{
    openRoutes();
    // Marking read and deleting both need a named message; without one each intent finishes with
    // no change on the server.
    for (const auto action : {MailNotificationAction::markRead, MailNotificationAction::remove}) {
        routes->queue(intentFor(action, std::nullopt));
        ASSERT_TRUE(waitUntil([&] { return !routes->pending() && !state->busy(); }));
        settle();
    }
    EXPECT_TRUE(changes().isEmpty());
    EXPECT_EQ(state->mailboxView().messages().size(), 3);

    // Opening and replying may take the newest loaded message.
    routes->queue(intentFor(MailNotificationAction::reply, std::nullopt));
    ASSERT_TRUE(waitUntil([&] { return !replies.isEmpty(); }));
    // The newest loaded message is uid 3, so the reply goes to imap:7:3.
    EXPECT_EQ(replies, QStringList{QStringLiteral("imap:7:3")});

    // A named message that is not loaded is left alone. (Opening marked the
    // newest one read.)
    ASSERT_TRUE(waitUntil([&] { return state->workspaceReading().pendingUpdates() == 0 && !state->busy(); }));
    messages->calls.clear();
    // Uid 99 is not among the loaded messages, so this delete must not reach the server.
    routes->queue(intentFor(MailNotificationAction::remove, 99));
    ASSERT_TRUE(waitUntil([&] { return !routes->pending() && !state->busy(); }));
    settle();
    EXPECT_TRUE(changes().isEmpty()) << changes().join('|').toStdString();
}

TEST_F(NotificationRoutesTest, ADeleteMovesTheUnreadCountToTrashOrShowsTheBanner)
{
    openRoutes();
    // A delete moves the message to Trash, and its unread count goes from INBOX to Trash.
    routes->queue(intentFor(MailNotificationAction::remove, 1));
    ASSERT_TRUE(waitUntil([&] { return !changes().isEmpty() && !state->busy(); }));
    EXPECT_EQ(changes(), QStringList{QStringLiteral("move imap:7:1 Trash")});
    EXPECT_EQ(unreadIn("INBOX"), 2);
    EXPECT_EQ(unreadIn("Trash"), 1);
    EXPECT_EQ(state->mailboxView().messages().size(), 2);

    // The new folder list has its Trash entry built directly instead of through folder(), which
    // leaves the provider with no identified Trash, so the next delete is refused with a banner.
    access->folderLists["a1"] = {folder("INBOX", "inbox", 2), MailFolder("Trash", "Trash", "trash", false, 0)};
    routes->queue(intentFor(MailNotificationAction::remove, 2));
    ASSERT_TRUE(waitUntil([&] { return state->errorBanner().has_value(); }));
    EXPECT_EQ(state->errorBanner(),
              QStringLiteral("This provider did not identify a Trash folder. The message was left in place."));
    // Only the first delete's move was sent.
    EXPECT_EQ(changes().size(), 1);
}

TEST_F(NotificationRoutesTest, AnsweredNoticesReachTheWindowWhileItListens)
{
    UnavailableNotificationService service;
    MailNotifications notifications(service);
    // The notice that launched the process waits for the window's first frame.
    notifications.setLaunchIntent(intentFor(MailNotificationAction::open, 1));
    openRoutes();
    // Listening takes the launch intent from the notifications and turns it into the routes'
    // pending intent.
    routes->listen(notifications);
    EXPECT_FALSE(notifications.takeLaunchIntent());
    ASSERT_EQ(routes->pending(), intentFor(MailNotificationAction::open, 1));
    // openPending is spawned rather than awaited; the test then polls until the message is opened
    // and the workspace is idle.
    async::spawn(routes->openPending());
    ASSERT_TRUE(waitUntil([&] { return state->workspaceReading().openedMessage() && !state->busy(); }));
    EXPECT_EQ(state->workspaceReading().openedMessage()->identityKey(), QStringLiteral("imap:7:1"));

    // A response whose payload names a message opens that message; one
    // that names nothing is ignored.
    notifications.deliverResponse(QStringLiteral("not a payload"), std::nullopt);
    EXPECT_FALSE(routes->pending());
    notifications.deliverResponse(intentFor(MailNotificationAction::open, 2).selection.encode(), std::nullopt);
    ASSERT_TRUE(waitUntil([&] {
        return state->workspaceReading().openedMessage() &&
               state->workspaceReading().openedMessage()->identityKey() == u"imap:7:2" && !state->busy();
    }));

    // Once the routes end, responses reach nobody.
    routes.reset();
    // After the reset, even a reply response with an action id records no reply.
    notifications.deliverResponse(intentFor(MailNotificationAction::reply, 3).selection.encode(),
                                  QStringLiteral("veltrano.reply"));
    settle();
    EXPECT_TRUE(replies.isEmpty());
}

// pick() compares by date between different validities and by uid within one validity; a named uid
// and validity choose that exact message.
TEST(NotificationRoutesPick, NewestByDateAcrossValiditiesAndByUidWithinOne)
{
    auto item = [](qint64 uid, qint64 validity, qint64 secs) {
        MailItem::Fields f;
        f.uid = uid;
        f.validity = validity;
        f.folder = QStringLiteral("INBOX");
        f.date = QDateTime::fromSecsSinceEpoch(secs, Qt::UTC);
        return MailItem(f);
    };
    MailNotificationSelection any;
    any.accountId = QStringLiteral("a1");
    // Same validity: uid 9 wins although its date is older.
    EXPECT_EQ(NotificationRoutes::pick({item(5, 1, 100), item(9, 1, 50)}, any)->uid(), 9);
    // Different validities: the date decides, so uid 5 at 100 beats uid 9 at 50.
    EXPECT_EQ(NotificationRoutes::pick({item(5, 1, 100), item(9, 2, 50)}, any)->uid(), 5);
    EXPECT_FALSE(NotificationRoutes::pick({}, any));
    MailNotificationSelection named = any;
    named.uid = 9;
    named.uidValidity = 2;
    // Both candidates have uid 9; the named validity 2 picks the second one.
    EXPECT_EQ(NotificationRoutes::pick({item(9, 1, 100), item(9, 2, 50)}, named)->validity(), 2);
}

} // namespace
} // namespace veltrano::test
