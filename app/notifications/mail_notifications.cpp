/*
 * Wraps a NotificationService with one shared initialisation, posts serialised by one async mutex,
 * group-summary refreshes serialised by another, and listener lists for intents and arrivals. The
 * initialisation, posting and summary coroutines copy the shared State pointer before their first
 * suspension, so the state they touch stays alive while they run. Initialisation is tracked by an
 * Attempt that later callers join through the Join awaitable. Ids, group keys and payloads of
 * notices come from mail_notification_ids and MailNotificationSelection.
 */
#include "notifications/mail_notifications.h"

#include "core/async/async_mutex.h"
#include "core/event_loop_resume.h"
#include "notifications/mail_notification_ids.h"

#include <coroutine>
#include <exception>
#include <vector>

namespace veltrano {

// One run of the service's initialisation and the calls waiting for it.
struct MailNotifications::Attempt {
    bool done = false;
    std::exception_ptr failure;
    std::vector<std::coroutine_handle<>> waiting;

    // Records the outcome and wakes every caller that joined while the attempt ran; each then sees
    // the same success or failure through Join.
    void finish(std::exception_ptr outcome)
    {
        done = true;
        failure = outcome;
        // From the event loop: the finishing call's frame is still on the stack.
        for (const std::coroutine_handle<> handle : std::exchange(waiting, {}))
            resumeFromEventLoop(handle);
    }
};

// Shared with running calls, so a call may end after the object is gone.
struct MailNotifications::State {
    NotificationService *service = nullptr;
    std::shared_ptr<Attempt> current; // running or succeeded
    async::AsyncMutex posts; // one post at a time, in the order asked
    async::AsyncMutex summaries; // one group-summary refresh at a time
    std::vector<std::weak_ptr<IntentListener>> intentListeners;
    std::vector<std::weak_ptr<ArrivalListener>> arrivalListeners;
    std::optional<MailNotificationIntent> launchIntent;
};

namespace {

template <typename Listener>
std::shared_ptr<void> addListener(std::vector<std::weak_ptr<Listener>> &listeners, Listener listener)
{
    // Entries whose handles were released have expired and are pruned here, on each addition.
    std::erase_if(listeners, [](const std::weak_ptr<Listener> &l) { return l.expired(); });
    // The returned shared_ptr is the only owner; the list keeps a weak reference, so releasing the
    // handle removes the listener.
    auto held = std::make_shared<Listener>(std::move(listener));
    listeners.push_back(held);
    return held;
}

// To the listeners present now; a listener may add or release listeners.
template <typename Listener, typename Event>
void broadcast(const std::vector<std::weak_ptr<Listener>> &listeners, const Event &event)
{
    // Iterating a copy keeps the loop valid when a listener adds to or prunes the live list.
    const std::vector<std::weak_ptr<Listener>> present = listeners;
    for (const std::weak_ptr<Listener> &weak : present)
        if (const std::shared_ptr<Listener> listener = weak.lock())
            (*listener)(event);
}

// Awaitable that joins an Attempt: it completes at once when the attempt is done, otherwise parks
// the caller in the attempt's waiting list until finish resumes it, and rethrows the attempt's
// failure on resumption.
template <typename Attempt> struct Join {
    std::shared_ptr<Attempt> attempt;
    bool await_ready() const noexcept { return attempt->done; }
    void await_suspend(std::coroutine_handle<> handle) { attempt->waiting.push_back(handle); }
    void await_resume() const
    {
        if (attempt->failure)
            std::rethrow_exception(attempt->failure);
    }
};

} // namespace

MailNotifications::MailNotifications(NotificationService &service) : _state(std::make_shared<State>())
{
    _state->service = &service;
}

MailNotifications::~MailNotifications() = default;

QCoro::Task<void> MailNotifications::initialize()
{
    const std::shared_ptr<State> state = _state;
    // A running or succeeded attempt is joined rather than started again; a failed one was already
    // cleared, so the call falls through and tries anew.
    if (state->current) {
        // Named: GCC 12 destroys some temporaries in a co_await operand twice.
        Join<Attempt> join{state->current};
        co_await join;
        co_return;
    }
    const auto attempt = std::make_shared<Attempt>();
    // Set before the first suspension, so calls arriving while the service initialises join this
    // attempt instead of starting another.
    state->current = attempt;
    std::exception_ptr failure;
    try {
        co_await state->service->initialize();
    } catch (...) {
        failure = std::current_exception();
    }
    // Forgetting the failed attempt lets the next call retry; the comparison keeps the reset from
    // clearing an attempt other than this one.
    if (failure && state->current == attempt)
        state->current.reset();
    // Waiters are woken before this call rethrows, so they all complete with the same failure.
    attempt->finish(failure);
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<bool> MailNotifications::showNewMailForSelection(MailNotificationSelection selection, QString subject,
                                                            QString title)
{
    const std::shared_ptr<State> state = _state;
    // Held until this post ends, however it ends, so a failed post never
    // stops later ones.
    const async::AsyncMutex::Lock turn = co_await state->posts.lock();
    NotificationNotice notice;
    // notificationId, encode and groupKeyForSelection may throw ArgumentError for a selection that
    // names no mailbox; the lock is then released as the frame unwinds.
    notice.id = mail_notification_ids::notificationId(selection);
    notice.title = std::move(title);
    notice.body = std::move(subject);
    notice.payload = selection.encode();
    notice.groupKey = mail_notification_ids::groupKeyForSelection(selection);
    auto shown = state->service->show(std::move(notice));
    co_return co_await std::move(shown);
}

QCoro::Task<void> MailNotifications::showActionFailure(MailNotificationIntent intent, bool pending)
{
    const std::shared_ptr<State> state = _state;
    const async::AsyncMutex::Lock turn = co_await state->posts.lock();
    NotificationNotice notice;
    // The failure notice is posted under the id and group key of the message's own notice, and the
    // service's answer is discarded.
    notice.id = mail_notification_ids::notificationId(intent.selection);
    notice.title = QStringLiteral("Veltrano");
    if (pending)
        notice.body = QStringLiteral("The message will be moved to Trash once the mail service is available.");
    else if (intent.action == MailNotificationAction::markRead)
        notice.body = QStringLiteral("The message could not be marked as read. Open Veltrano to try again.");
    else
        notice.body = QStringLiteral("The message could not be moved to Trash. Open Veltrano to try again.");
    notice.payload = intent.selection.encode();
    notice.groupKey = mail_notification_ids::groupKeyForSelection(intent.selection);
    auto shown = state->service->show(std::move(notice));
    (void)co_await std::move(shown);
}

QCoro::Task<void> MailNotifications::clearActionNotice(MailNotificationIntent intent)
{
    // Initialising first makes a service that cannot initialise fail the call before anything is
    // cancelled; the refresh below then joins the attempt that has already succeeded.
    co_await initialize();
    auto cancelled = _state->service->cancel(mail_notification_ids::notificationId(intent.selection));
    co_await std::move(cancelled);
    auto refreshed = refreshGroupSummary(intent.selection);
    co_await std::move(refreshed);
}

QCoro::Task<void> MailNotifications::refreshGroupSummary(std::optional<MailNotificationSelection> selection)
{
    const std::shared_ptr<State> state = _state;
    // The lock is taken before initialize, so refreshes also run one at a time while the service
    // is still starting.
    const async::AsyncMutex::Lock turn = co_await state->summaries.lock();
    co_await initialize();
    auto listed = state->service->activeIds();
    const QList<std::int32_t> active = co_await std::move(listed);
    // The summary is removed only when no notice at all is active; without a selection the call
    // only initialises and lists.
    if (!selection || !active.isEmpty())
        co_return;
    const QString key = mail_notification_ids::groupKeyForSelection(*selection);
    auto cancelled = state->service->cancel(mail_notification_ids::summaryIdForGroupKey(key));
    co_await std::move(cancelled);
}

std::shared_ptr<void> MailNotifications::listenToIntents(IntentListener listener)
{
    return addListener(_state->intentListeners, std::move(listener));
}

std::shared_ptr<void> MailNotifications::listenToArrivals(ArrivalListener listener)
{
    return addListener(_state->arrivalListeners, std::move(listener));
}

void MailNotifications::deliverResponse(const std::optional<QString> &payload, const std::optional<QString> &actionId)
{
    // A response whose payload names nothing reaches no listener.
    if (const auto intent = mail_notification_ids::intentFromResponse(payload, actionId))
        broadcast(_state->intentListeners, *intent);
}

void MailNotifications::deliverArrival(const MailNotificationSelection &selection)
{
    broadcast(_state->arrivalListeners, selection);
}

void MailNotifications::setLaunchIntent(std::optional<MailNotificationIntent> intent)
{
    _state->launchIntent = std::move(intent);
}

std::optional<MailNotificationIntent> MailNotifications::takeLaunchIntent()
{
    // Leaves the slot empty, so a second take returns none.
    return std::exchange(_state->launchIntent, std::nullopt);
}

} // namespace veltrano
