#pragma once
// Decides which messages of a freshly fetched inbox listing are new, so that
// each one is announced at most once by all checkers of all processes (the
// window's refreshes, the background runner, the instant refresher). Its
// memory is one meta value per mailbox in the settings store:
//  - IMAP: a watermark {"validity","uid","generation"}; a message is new when
//    it is unread and above the previous uid of the same validity;
//  - Graph: the newest 200 message ids seen; a message is new when it is
//    unread and its id was not among them.
// Moving the memory is a claim by compare-and-set on the stored text, so of
// two checkers that read the same value exactly one wins. A checker takes a
// snapshot before fetching; a snapshot from before a UIDVALIDITY change
// (the generation counts them) is superseded (StaleNewMailSnapshot).
//
// The first observation of a mailbox only records what is there.

#include "data/settings/client_store.h"
#include "domain/client_account.h"
#include "domain/mail_item.h"
#include "notifications/mail_notifications.h"
#include "platform/clock.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace veltrano {

struct NewMailSnapshot {
    QString key;
    std::optional<QString> value; // the stored text when taken, or none

    bool operator==(const NewMailSnapshot &) const = default;
};

// Outcomes reported to NewMailObservation::onAlertOutcome.
namespace new_mail_outcome {
inline const QString submitted = QStringLiteral("submitted");
inline const QString blockedByDevice = QStringLiteral("blocked_by_device");
inline const QString postingFailed = QStringLiteral("posting_failed");
inline const QString notificationsOff = QStringLiteral("notifications_off");
inline const QString suppressedWhileVisible = QStringLiteral("suppressed_while_visible");
inline const QString disabledByCaller = QStringLiteral("disabled_by_caller"); // Graph only
} // namespace new_mail_outcome

struct NewMailObservation {
    std::optional<NewMailSnapshot> snapshot{};
    // Answered at once; false: the checker no longer owns its result.
    std::function<bool()> canClaim{};
    // Asked before the stored value is read, before the claim is written and
    // before each alert; false raises StaleNewMailSnapshot.
    std::function<QCoro::Task<bool>()> canPublish{};
    bool alert = true;
    bool alertWhenForeground = false;
    std::function<void(const QString &)> onAlertOutcome{};
};

class NewMailTracker {
public:
    // Store, notifications and clock must outlive every call.
    NewMailTracker(ClientStore &store, MailNotifications &notifications, Clock &clock = Clock::system());

    // "mail-alert-watermark:" or "graph-mail-alert-seen:" + base64url
    // (padded) of SHA-256 over the compact JSON of the mailbox's identity.
    static QString mailboxKey(const ClientAccount &account, const QString &folder);

    NewMailSnapshot capture(const ClientAccount &account, const QString &folder);

    // True when new unread mail was found. `messages` is the fetched listing
    // of the folder, newest first.
    QCoro::Task<bool> observe(ClientAccount account, QString folder, QList<MailItem> messages,
                              NewMailObservation options);

private:
    struct ImapClaim;
    QCoro::Task<bool> observeGraph(ClientAccount account, QString folder, QList<MailItem> messages,
                                   NewMailObservation options);
    QCoro::Task<bool> observeImap(ClientAccount account, QString folder, QList<MailItem> messages,
                                  NewMailObservation options);
    QCoro::Task<std::optional<ImapClaim>> claimImap(const ClientAccount &account, const QString &folder,
                                                    const QList<MailItem> &messages, const NewMailObservation &options);
    // Posts one notice per message, writes "notificationStatus" and gives
    // the outcome. With a claim, a watermark moved past its validity or
    // generation before a notice raises StaleNewMailSnapshot.
    QCoro::Task<QString> postAlerts(const ClientAccount &account, const QList<MailItem> &messages,
                                    const NewMailObservation &options, const ImapClaim *claim);
    bool alertsSwitchedOn();
    bool inForeground();

    ClientStore *_store;
    MailNotifications *_notifications;
    Clock *_clock;
};

} // namespace veltrano
