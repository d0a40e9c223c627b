#pragma once
// One background check over the user's accounts outside the window: first
// each account's inbox into the offline copy and through the new-mail
// tracker (mail units), then what is left of a budget of 8 units and 150 s
// on maintenance units (provider drafts, signature, sender name,
// appearance, automatic mailbox key). Two round-robin cursors in the meta
// table let the next run go on where this one stopped. The whole run holds
// the store's operation gate; a held gate makes run() answer false at once
// and write nothing.
//
// The result tells the scheduler whether to retry: false only when the gate
// was busy or mail units existed and all that ran failed.

#include "data/cache/mailbox_cache.h"
#include "data/gate/flow_context.h"
#include "data/settings/client_store.h"
#include "mail/access/mail_access.h"
#include "notifications/mail_notifications.h"
#include "platform/clock.h"

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

namespace veltrano {

namespace background_status {
inline const QString noAccounts = QStringLiteral("No connected accounts or devices");
inline const QString allFailed = QStringLiteral("Mail checks failed; will retry");
inline const QString someFailed = QStringLiteral("Some accounts could not be checked; the next scheduled check will retry");
inline const QString completed = QStringLiteral("Background check completed");
inline const QString moreQueued = QStringLiteral("More work queued for the next check");
} // namespace background_status

// The maintenance work of one account, each given the flow that holds the
// gate and the runner's continuation test. An empty function offers no unit.
struct BackgroundMaintenance {
    using Unit = std::function<QCoro::Task<void>(ClientAccount account, FlowContext flow, std::function<bool()> allowed)>;
    Unit providerDrafts;
    Unit signature;
    Unit senderName;
    Unit appearance;
    Unit automaticKey;
};

struct BackgroundRunnerInputs {
    ClientStore &store;
    MailboxCache &cache;
    MailAccess &mail;
    std::function<QCoro::Task<QList<ClientAccount>>()> readAccounts;
    MailNotifications &notifications;
    BackgroundMaintenance maintenance{};
    int maxUnits = 8;
    std::chrono::milliseconds timeBudget{150'000};
    std::function<bool()> shouldStop{};
    std::optional<QString> targetAccountId{};
    Clock &clock = Clock::system();
};

class BackgroundRunner {
public:
    explicit BackgroundRunner(BackgroundRunnerInputs inputs);

    // The runner must outlive the task.
    QCoro::Task<bool> run();

private:
    struct Run;
    using Unit = std::function<QCoro::Task<void>(FlowContext flow)>;
    QCoro::Task<bool> runHeld(FlowContext flow);
    bool allowed(const Run &run) const;
    bool switchedOff() const;
    QCoro::Task<bool> runUnit(Run &run, const Unit &unit, FlowContext flow);
    struct SavedInbox {
        MailboxCacheRefresh token;
        std::optional<MailFolder> inbox;
        QList<MailItem> messages;
    };
    // Folders, the inbox's newest messages, both saved with one refresh
    // token; `beforeFetch` sees the inbox path before its messages are asked.
    QCoro::Task<SavedInbox> saveInbox(ClientAccount account, const Run &run,
                                      std::function<void(const QString &)> beforeFetch);
    QCoro::Task<void> imapMail(ClientAccount account, const Run &run);
    QCoro::Task<void> graphMail(ClientAccount account, const Run &run);
    int cursor(const QString &key, int count) const;
    void stamp(const QString &key);

    BackgroundRunnerInputs _in;
};

} // namespace veltrano
