/*
 * Answers confirm() questions from a queue shared through a shared_ptr. answer() appends to the
 * back and confirm() records the request and suspends on NextAnswer. Whichever of the two comes
 * second resumes the asker, by way of the event loop.
 */
#include "support/scripted_confirm_dialogs.h"

#include "core/event_loop_resume.h"

namespace veltrano {

struct ScriptedConfirmDialogs::Queue {
    std::deque<std::optional<bool>> answers;
    std::coroutine_handle<> waiter;
    int delivered = 0;

    // Resumes a waiter once an answer is there, from the event loop.
    void wake(const std::shared_ptr<Queue> &self)
    {
        // Both conditions are needed: answer() reaches here with no waiter, and a new waiter with
        // an empty queue. The exchange clears waiter before the resume, so waiting() turns false
        // at once.
        if (waiter && !answers.empty())
            resumeFromEventLoop(std::exchange(waiter, {}), self);
    }
};

namespace {

template <typename Queue> struct NextAnswer {
    std::shared_ptr<Queue> queue;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        queue->waiter = handle;
        queue->wake(queue);
    }
    std::optional<bool> await_resume() const
    {
        // wake() resumes only when answers is non-empty, so front() holds a value here; delivered
        // counts it only once the asker is taking it.
        const std::optional<bool> answer = queue->answers.front();
        queue->answers.pop_front();
        ++queue->delivered;
        return answer;
    }
};

} // namespace

ScriptedConfirmDialogs::ScriptedConfirmDialogs() : _queue(std::make_shared<Queue>()) {}

ScriptedConfirmDialogs::~ScriptedConfirmDialogs() = default;

void ScriptedConfirmDialogs::answer(std::optional<bool> answer)
{
    _queue->answers.push_back(answer);
    _queue->wake(_queue);
}

bool ScriptedConfirmDialogs::waiting() const { return bool(_queue->waiter); }

int ScriptedConfirmDialogs::delivered() const { return _queue->delivered; }

QCoro::Task<std::optional<bool>> ScriptedConfirmDialogs::confirm(ConfirmRequest request, const QWidget *)
{
    _asked << request;
    // Named: GCC 12 destroys some temporaries in a co_await operand twice.
    NextAnswer<Queue> next{_queue};
    co_return co_await next;
}

} // namespace veltrano
