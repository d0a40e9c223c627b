#include "notifications/mail_notifications.h"

#include "core/event_loop_resume.h"
#include "notifications/mail_notification_ids.h"

#include <coroutine>
#include <deque>
#include <exception>
#include <vector>

namespace veltrano {

// One run of the service's initialisation and the calls waiting for it.
struct MailNotifications::Attempt {
    bool done = false;
    std::exception_ptr failure;
    std::vector<std::coroutine_handle<>> waiting;

    void finish(std::exception_ptr outcome)
    {
        done = true;
        failure = outcome;
        // From the event loop: the finishing call's frame is still on the stack.
        for (const std::coroutine_handle<> handle : std::exchange(waiting, {}))
            resumeFromEventLoop(handle);
    }
};

// Posts in turn: a post waits while another runs and hands its turn to the
// next waiting one when it ends, however it ends.
struct MailNotifications::PostChain {
    bool busy = false;
    std::deque<std::coroutine_handle<>> waiting;

    struct Turn {
        PostChain *chain;
        bool await_ready()
        {
            if (chain->busy)
                return false;
            chain->busy = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> handle) { chain->waiting.push_back(handle); }
        void await_resume() const noexcept {}
    };

    void release()
    {
        if (waiting.empty()) {
            busy = false;
            return;
        }
        // The turn passes on with busy still set.
        const std::coroutine_handle<> next = waiting.front();
        waiting.pop_front();
        resumeFromEventLoop(next);
    }
};

// Shared with running calls, so a call may end after the object is gone.
struct MailNotifications::State {
    NotificationService *service;
    std::shared_ptr<Attempt> current; // running or succeeded
    PostChain posts;
};

namespace {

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

MailNotifications::MailNotifications(NotificationService &service) : _state(std::make_shared<State>(State{&service, {}, {}}))
{
}

MailNotifications::~MailNotifications() = default;

QCoro::Task<void> MailNotifications::initialize()
{
    const std::shared_ptr<State> state = _state;
    if (state->current) {
        // Named: GCC 12 destroys some temporaries in a co_await operand twice.
        Join<Attempt> join{state->current};
        co_await join;
        co_return;
    }
    const auto attempt = std::make_shared<Attempt>();
    state->current = attempt;
    std::exception_ptr failure;
    try {
        co_await state->service->initialize();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && state->current == attempt)
        state->current.reset();
    attempt->finish(failure);
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<bool> MailNotifications::showNewMailForSelection(MailNotificationSelection selection, QString subject,
                                                            QString title)
{
    const std::shared_ptr<State> state = _state;
    PostChain::Turn turn{&state->posts};
    co_await turn;
    std::exception_ptr failure;
    bool posted = false;
    try {
        NotificationNotice notice;
        notice.id = mail_notification_ids::notificationId(selection);
        notice.title = std::move(title);
        notice.body = std::move(subject);
        notice.payload = selection.encode();
        notice.groupKey = mail_notification_ids::groupKeyForSelection(selection);
        auto shown = state->service->show(std::move(notice));
        posted = co_await std::move(shown);
    } catch (...) {
        failure = std::current_exception();
    }
    state->posts.release();
    if (failure)
        std::rethrow_exception(failure);
    co_return posted;
}

} // namespace veltrano
