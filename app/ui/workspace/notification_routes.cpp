/*
 * Carries out the intents of mail notifications for the mail window. listen subscribes with
 * callbacks that hold only a weak pointer, and it keeps any launch intent in _pending; queue
 * replaces _pending and tries openPending at once. openPending waits on a timer while the
 * workspace is busy, an account is being set up, or there are no accounts. It then resolves the
 * selection to an account with a mail credential and hands the intent to act. act shows that
 * account's inbox in a workspace run, refreshes it, picks the message, and opens it, replies to
 * it, marks it read or moves it to Trash.
 */
#include "ui/workspace/notification_routes.h"

#include "core/async/spawn.h"
#include "data/settings/client_store.h"

#include <QPointer>

namespace veltrano {

namespace {

const QString kTrashMissing = QStringLiteral("This provider did not identify a Trash folder. The message was left in place.");

// Uids from different validities cannot be compared, so the date decides across validities; within
// one validity the higher uid is newer.
bool newer(const MailItem &a, const MailItem &b)
{
    if (a.validity() != b.validity())
        return a.date() > b.date();
    return a.uid() > b.uid();
}

} // namespace

NotificationRoutes::NotificationRoutes(Inputs inputs, QObject *parent) : QObject(parent), _in(std::move(inputs)) {}

NotificationRoutes::~NotificationRoutes() = default;

void NotificationRoutes::listen(MailNotifications &notifications)
{
    const QPointer<NotificationRoutes> self(this);
    // Each callback checks self, so a delivery after this object ends does nothing.
    _intents = notifications.listenToIntents([self](const MailNotificationIntent &intent) {
        if (self)
            self->queue(intent);
    });
    _arrivals = notifications.listenToArrivals([self](const MailNotificationSelection &selection) {
        if (self)
            self->receiveForegroundArrival(selection);
    });
    // The launch intent only waits here; it is acted on when openPending is next called.
    if (std::optional<MailNotificationIntent> launched = notifications.takeLaunchIntent())
        _pending = std::move(launched);
}

void NotificationRoutes::queue(MailNotificationIntent intent)
{
    _pending = std::move(intent);
    async::spawn(openPending());
}

void NotificationRoutes::receiveForegroundArrival(const MailNotificationSelection &selection)
{
    // No selection counts as visible on this platform: the notifier's
    // visible mailbox is never set, so arrivals change nothing here.
    (void)selection;
}

std::optional<MailItem> NotificationRoutes::pick(const QList<MailItem> &messages,
                                                 const MailNotificationSelection &selection)
{
    // A named message is matched by Graph id when the selection has one, otherwise by uid and
    // validity; no match gives nothing rather than a guess.
    if (selection.namesMessage()) {
        for (const MailItem &item : messages) {
            if (selection.graphId ? item.graphId() == selection.graphId
                                  : item.uid() == qint64(*selection.uid) &&
                                        item.validity() == qint64(*selection.uidValidity))
                return item;
        }
        return std::nullopt;
    }
    // Without a named message, the newest by newer() wins; an empty list gives nothing.
    std::optional<MailItem> newest;
    for (const MailItem &item : messages)
        if (!newest || newer(item, *newest))
            newest = item;
    return newest;
}

std::optional<ClientAccount> NotificationRoutes::accountFor(const MailNotificationSelection &selection) const
{
    WorkspaceState &w = _in.window.workspace();
    std::optional<QString> id;
    // A group key is matched by building, for each account, a selection that holds only its id and
    // comparing that selection's group key.
    if (selection.groupKey) {
        for (const ClientAccount &account : w.workspaceAccounts().list()) {
            MailNotificationSelection own;
            own.accountId = account.id();
            if (mail_notification_ids::groupKeyForSelection(own) == *selection.groupKey)
                return account.hasMailCredential() ? std::optional(account) : std::nullopt;
        }
        return std::nullopt;
    }
    if (selection.accountId)
        id = selection.accountId;
    else if (selection.monitor)
        id = w.settingsStore().syncMeta(QStringLiteral("notification-monitor:") + *selection.monitor);
    if (!id)
        return std::nullopt;
    for (const ClientAccount &account : w.workspaceAccounts().list())
        if (account.id() == *id)
            return account.hasMailCredential() ? std::optional(account) : std::nullopt;
    return std::nullopt;
}

QCoro::Task<void> NotificationRoutes::openPending()
{
    // With nothing pending or the page off screen it returns without a timer, so a later call must
    // try again.
    if (!_pending || !_in.onScreen())
        co_return;
    WorkspaceState &w = _in.window.workspace();
    // While blocked it retries every retryDelay; the new timer replaces any earlier one, and the
    // intent stays pending so queue can still replace it.
    if (w.busy() || w.workspaceAccounts().setupOpen() || w.workspaceAccounts().list().isEmpty()) {
        const QPointer<NotificationRoutes> self(this);
        _retry = w.clock().startTimer(retryDelay, [self] {
            if (self)
                async::spawn(self->openPending());
        });
        co_return;
    }
    _retry.reset();
    const std::optional<ClientAccount> account = accountFor(_pending->selection);
    // The intent is taken before the account is checked, so an intent for an unknown or
    // credential-less account is dropped, not retried.
    MailNotificationIntent intent = *std::exchange(_pending, std::nullopt);
    if (!account)
        co_return;
    auto acting = act(std::move(intent), *account);
    co_await std::move(acting);
}

QCoro::Task<void> NotificationRoutes::act(MailNotificationIntent intent, ClientAccount account)
{
    const QPointer<NotificationRoutes> self(this);
    MailWindowState &window = _in.window;
    WorkspaceState &w = window.workspace();
    // A group selection only shows the inbox: the run returns before refreshing, so opened stays
    // false and a forced refresh is requested.
    const bool group = intent.selection.groupKey.has_value();
    auto opened = std::make_shared<bool>(false);
    const QPointer<MailWindowState> windowAlive(&window);
    auto switching = w.run(
        [windowAlive, account, group, opened]() -> QCoro::Task<void> {
            if (!windowAlive)
                co_return;
            windowAlive->messageListState().setSearchText(QString());
            windowAlive->messageListState().chooseChip(MailWindowState::Chip::all);
            WorkspaceState &w = windowAlive->workspace();
            auto showing = w.workspaceAccounts().showInbox(account);
            co_await std::move(showing);
            if (!windowAlive || group)
                co_return;
            auto refreshing = windowAlive->workspace().mailboxRefresh().refreshData();
            co_await std::move(refreshing);
            *opened = true;
        },
        {.quietTransientMailFailure = true});
    co_await std::move(switching);
    if (!self || !windowAlive)
        co_return;
    const bool stillSelected =
        w.workspaceAccounts().selected() && w.workspaceAccounts().selected()->id() == account.id();
    // If the refresh did not finish, the user switched accounts, or the list is empty, a forced
    // refresh is requested instead of acting.
    if (!*opened || !stillSelected || w.mailboxView().messages().isEmpty()) {
        w.mailRefreshScheduler()->request(true);
        co_return;
    }
    const bool namesMessage = intent.selection.namesMessage();
    // Marking read and deleting act only on a message the notification
    // names; the newest loaded message is a guess, fine to show, not to
    // change.
    if (!namesMessage &&
        (intent.action == MailNotificationAction::markRead || intent.action == MailNotificationAction::remove))
        co_return;
    const std::optional<MailItem> message = pick(w.mailboxView().messages(), intent.selection);
    if (!message)
        co_return;
    switch (intent.action) {
    case MailNotificationAction::open: {
        auto opening = window.messageReader().openMessage(*message);
        co_await std::move(opening);
        break;
    }
    case MailNotificationAction::reply: {
        auto opening = window.messageReader().openMessage(*message);
        co_await std::move(opening);
        // The reply starts from the pane's open message after the awaited open, not from the list
        // item.
        if (self && windowAlive && w.workspaceReading().openedMessage() && _in.reply)
            _in.reply(*w.workspaceReading().openedMessage());
        break;
    }
    case MailNotificationAction::markRead: {
        auto marking = window.messageActions().flag(*message, true, std::nullopt);
        co_await std::move(marking);
        break;
    }
    case MailNotificationAction::remove: {
        std::optional<MailFolder> trash;
        for (const MailFolder &folder : w.mailboxView().folders())
            if (folder.role() == u"trash" && folder.selectable() && folder.path() != message->folder()) {
                trash = folder;
                break;
            }
        if (!trash) {
            w.setErrorBanner(kTrashMissing);
            w.redraw();
            break;
        }
        auto moving = window.messageActions().move(*message, trash->path());
        co_await std::move(moving);
        break;
    }
    }
}

} // namespace veltrano
