#pragma once
// Mail notifications of the operating system. Start-up initialises them
// once and ignores a failure; on the product's platform initialising always
// fails, and new mail is signalled through WindowsUnreadIndicator instead.
//
// initialize() runs the service's initialisation once: while an attempt is
// running, or after one succeeded, every call completes with that attempt
// (its success or its failure). A failed attempt is forgotten, so the next
// call tries again.
//
// Posts run strictly one after another, each once the one before it has
// finished, successfully or not; every caller gets its own post's result.

#include "notifications/mail_notification_ids.h"
#include "notifications/mail_notification_selection.h"
#include "platform/notification_service.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace veltrano {

class MailNotifications {
public:
    // The service must outlive every initialize() call.
    explicit MailNotifications(NotificationService &service);
    ~MailNotifications();
    MailNotifications(const MailNotifications &) = delete;
    MailNotifications &operator=(const MailNotifications &) = delete;

    QCoro::Task<void> initialize();

    // Posts a new-mail notice for what the selection points at: `title`
    // names the sender and account, `subject` is the message's. False when
    // the system did not post it (always, on the product's platform).
    QCoro::Task<bool> showNewMailForSelection(MailNotificationSelection selection, QString subject, QString title);

    // Posts, through the same chain, that the intent's action failed;
    // `pending`: it will be retried later. Completes normally whether or
    // not the system showed it.
    QCoro::Task<void> showActionFailure(MailNotificationIntent intent, bool pending = false);

    // Removes the intent's message notice and tidies its group summary;
    // fails when the service cannot be initialised.
    QCoro::Task<void> clearActionNotice(MailNotificationIntent intent);

    // One after another: once no notice is shown any more, removes the
    // summary of the selection's group. Fails when the service cannot be
    // initialised.
    QCoro::Task<void> refreshGroupSummary(std::optional<MailNotificationSelection> selection);

    // The two streams the window listens to: intents (the user answered a
    // notice) and arrivals (new mail seen while in the foreground). Each
    // event reaches the listeners present when it is delivered; a listener
    // stays until its handle is released.
    using IntentListener = std::function<void(const MailNotificationIntent &)>;
    using ArrivalListener = std::function<void(const MailNotificationSelection &)>;
    [[nodiscard]] std::shared_ptr<void> listenToIntents(IntentListener listener);
    [[nodiscard]] std::shared_ptr<void> listenToArrivals(ArrivalListener listener);

    // A response to a notice, as the service reports it: the notice's payload
    // and the chosen action's id. A payload that names nothing is ignored.
    void deliverResponse(const std::optional<QString> &payload, const std::optional<QString> &actionId);
    void deliverArrival(const MailNotificationSelection &selection);

    // The response that launched the process; the window takes it over
    // (clearing it) when it starts.
    void setLaunchIntent(std::optional<MailNotificationIntent> intent);
    std::optional<MailNotificationIntent> takeLaunchIntent();

private:
    struct Attempt;
    struct State;
    std::shared_ptr<State> _state;
};

} // namespace veltrano
