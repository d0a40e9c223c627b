#pragma once
// What every mail refresh ends with for the inbox: the taskbar's unread
// count and, for mail that arrived since the last observation, the new-mail
// flash. The new-mail tracker only claims what it saw here (nothing is
// posted as a notification from the window).
//
// Changes made on this device to the loaded messages (a message read or
// its body loaded, unread counts moved) go through here too, so that the
// taskbar count follows the inbox count the sidebar shows.
//
// No state of its own: what was seen is kept by the tracker in the store.
// An observation works on copies, so it may outlive the workspace.

#include "domain/client_account.h"
#include "domain/mail_folder.h"
#include "domain/mail_item.h"
#include "notifications/windows_unread_indicator.h"
#include "sync/new_mail/new_mail_tracker.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace veltrano {

class Clock;
class ClientStore;
class MailboxView;
class WorkspaceAccounts;
class WorkspaceReading;

class InboxObservation {
public:
    // The store and the clock outlive the observation; the view, the
    // reading and the accounts are its sibling pieces in the workspace.
    InboxObservation(ClientStore &store, Clock &clock, WindowsUnreadIndicator indicator, MailboxView &view,
                     WorkspaceReading &reading, const WorkspaceAccounts &accounts);

    // The first folder with the inbox role.
    static std::optional<MailFolder> inboxOf(const QList<MailFolder> &folders);

    // The taskbar count follows the inbox count the sidebar shows after a
    // change made on this device (a message read, moved or deleted), so the
    // window title and the sidebar read one number. Nothing without an
    // inbox whose count is known.
    void showInboxCount(const QList<MailFolder> &folders);

    // What the tracker knows of the inbox before a refresh lists it.
    NewMailSnapshot capture(const ClientAccount &account, const QString &inboxPath);
    // The unread count from the inbox of `folders` (its count, else the
    // unread messages when `path` is the inbox), then, when `path` is the
    // inbox, the tracker's observation of `messages` and the flash.
    QCoro::Task<void> observe(ClientAccount account, QList<MailFolder> folders, QString path, QList<MailItem> messages,
                              std::function<bool()> canClaim, std::function<QCoro::Task<bool>()> canPublish,
                              std::optional<NewMailSnapshot> snapshot);

    // The loaded message and the open one with the same key become `item`,
    // without a redraw; with an account selected, the folder's unread count
    // follows a change of its read mark.
    void replaceMessage(const MailItem &item);
    // A folder's unread count changed on this device; without a redraw.
    void adjustFolderUnread(const QString &path, qint64 delta);

private:
    bool alerts() const;
    // Runs a change of the loaded lists and, when it moved the shown inbox
    // count, sends that count to the taskbar.
    void followingInboxCount(const std::function<void()> &change);

    ClientStore &_store;
    Clock &_clock;
    WindowsUnreadIndicator _indicator;
    MailboxView &_view;
    WorkspaceReading &_reading;
    const WorkspaceAccounts &_accounts;
};

} // namespace veltrano
