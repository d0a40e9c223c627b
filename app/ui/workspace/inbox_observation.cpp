#include "ui/workspace/inbox_observation.h"

#include "data/settings/client_store.h"

#include "notifications/mail_notifications.h"
#include "platform/unavailable_notification_service.h"
#include "ui/workspace/mailbox_view.h"
#include "ui/workspace/workspace_accounts.h"
#include "ui/workspace/workspace_reading.h"

#include <algorithm>
#include <memory>

namespace veltrano {

namespace {

// The tracker only claims (alert false): nothing is posted through it, so
// it gets the built-in service that posts nothing.
struct InboxTracker {
    explicit InboxTracker(ClientStore &store, Clock &clock) : tracker(store, notifications, clock) {}
    UnavailableNotificationService service;
    MailNotifications notifications{service};
    NewMailTracker tracker;
};

} // namespace

InboxObservation::InboxObservation(ClientStore &store, Clock &clock, WindowsUnreadIndicator indicator,
                                   MailboxView &view, WorkspaceReading &reading, const WorkspaceAccounts &accounts)
    : _store(store), _clock(clock), _indicator(indicator), _view(view), _reading(reading), _accounts(accounts)
{
}

void InboxObservation::replaceMessage(const MailItem &item)
{
    followingInboxCount([&] { _view.replaceMessage(item, _accounts.selected().has_value()); });
    _reading.replaceOpened(item);
}

void InboxObservation::adjustFolderUnread(const QString &path, qint64 delta)
{
    followingInboxCount([&] { _view.adjustFolderUnread(path, delta); });
}

void InboxObservation::followingInboxCount(const std::function<void()> &change)
{
    const auto inboxCount = [this]() -> std::optional<qint64> {
        const std::optional<MailFolder> inbox = inboxOf(_view.folders());
        return inbox ? inbox->unreadCount() : std::nullopt;
    };
    const std::optional<qint64> before = inboxCount();
    change();
    if (inboxCount() != before)
        showInboxCount(_view.folders());
}

std::optional<MailFolder> InboxObservation::inboxOf(const QList<MailFolder> &folders)
{
    for (const MailFolder &folder : folders) {
        if (folder.role() == QStringLiteral("inbox"))
            return folder;
    }
    return std::nullopt;
}

bool InboxObservation::alerts() const
{
    return _store.syncMeta(QStringLiteral("mailNotifications")) != QStringLiteral("false");
}

void InboxObservation::showInboxCount(const QList<MailFolder> &folders)
{
    const std::optional<MailFolder> inbox = inboxOf(folders);
    if (!inbox || !inbox->unreadCount())
        return;
    _indicator.setUnreadCount(alerts() ? *inbox->unreadCount() : 0);
}

NewMailSnapshot InboxObservation::capture(const ClientAccount &account, const QString &inboxPath)
{
    return InboxTracker(_store, _clock).tracker.capture(account, inboxPath);
}

QCoro::Task<void> InboxObservation::observe(ClientAccount account, QList<MailFolder> folders, QString path,
                                            QList<MailItem> messages, std::function<bool()> canClaim,
                                            std::function<QCoro::Task<bool>()> canPublish,
                                            std::optional<NewMailSnapshot> snapshot)
{
    const std::optional<MailFolder> inbox = inboxOf(folders);
    const bool alerts = this->alerts();
    const bool observedIsInbox = inbox && inbox->path() == path;
    if (inbox) {
        qint64 count = 0;
        if (alerts && inbox->unreadCount())
            count = *inbox->unreadCount();
        else if (alerts && observedIsInbox)
            count = std::count_if(messages.begin(), messages.end(), [](const MailItem &item) { return !item.read(); });
        _indicator.setUnreadCount(count);
    }
    if (!observedIsInbox)
        co_return;
    // Copies: the observation may outlive the workspace. The indicator is
    // small, and the store and the clock outlive it.
    const WindowsUnreadIndicator indicator = _indicator;
    auto tracker = std::make_shared<InboxTracker>(_store, _clock);
    auto observing = tracker->tracker.observe(std::move(account), std::move(path), std::move(messages),
                                              NewMailObservation{
                                                  .snapshot = std::move(snapshot),
                                                  .canClaim = std::move(canClaim),
                                                  .canPublish = std::move(canPublish),
                                                  .alert = false,
                                              });
    const bool newMail = co_await std::move(observing);
    if (newMail && alerts)
        indicator.alertNewMail();
}

} // namespace veltrano
