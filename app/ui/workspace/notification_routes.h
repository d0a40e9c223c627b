#pragma once
// What the mail window does when the user answers a mail notification:
// switch to the notification's account, show its inbox, find the message and
// open it, reply to it, mark it read or move it to Trash. An intent that
// arrives while an action runs, an account is being set up or the accounts
// are still loading waits, retried every 500 ms; a newer intent replaces
// it. Nothing delivers intents on the product's platform (its notification
// service never initialises); this is what the window does with one.
//
// Only a selection that names a message (a Graph id, or uid and validity)
// is marked read or deleted; a selection without one (a group notice, a
// monitor-only push) opens or replies to the newest loaded message at most,
// and otherwise just shows the inbox.

#ifndef Q_MOC_RUN
#include "notifications/mail_notification_ids.h"
#include "notifications/mail_notifications.h"
#include "ui/workspace/mail_window_state.h"
#endif

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace veltrano {

class NotificationRoutes : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds retryDelay{500};

    struct Inputs {
        MailWindowState &window;
        // Starts a reply to the open message (the composer door).
        std::function<void(MailItem)> reply;
        // The workspace's page is mounted and not covered by another page.
        std::function<bool()> onScreen = [] { return true; };
    };

    explicit NotificationRoutes(Inputs inputs, QObject *parent = nullptr);
    ~NotificationRoutes() override;

    // Follows the notifier's intents and arrivals from now on (until this
    // object ends) and takes over its launch intent, which waits until the
    // window runs openPending() after its first frame.
    void listen(MailNotifications &notifications);

    // A newer intent replaces a waiting one; acted on at once when possible.
    void queue(MailNotificationIntent intent);
    QCoro::Task<void> openPending();
    // New mail seen while in the foreground for the selected account.
    void receiveForegroundArrival(const MailNotificationSelection &selection);

    const std::optional<MailNotificationIntent> &pending() const { return _pending; }
    bool retryScheduled() const { return _retry != nullptr; }

    // The loaded message a selection points at: the one it names, or
    // without a message identity the newest (later date across validities,
    // higher uid within one).
    static std::optional<MailItem> pick(const QList<MailItem> &messages, const MailNotificationSelection &selection);

private:
    std::optional<ClientAccount> accountFor(const MailNotificationSelection &selection) const;
    QCoro::Task<void> act(MailNotificationIntent intent, ClientAccount account);

    Inputs _in;
    std::optional<MailNotificationIntent> _pending;
    std::unique_ptr<ClockTimer> _retry;
    std::shared_ptr<void> _intents;
    std::shared_ptr<void> _arrivals;
};

} // namespace veltrano
