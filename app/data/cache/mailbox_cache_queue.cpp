/*
 * Runs the per-scope serial queue: each scope's hash entry holds the completion of its last queued
 * action, and enter() puts a new completion in its place and waits on the one it replaced. A
 * Turn's destructor calls finish(), which marks its completion finished and schedules its waiters
 * on the event loop. drain() copies the current tails and awaits each in turn.
 */
#include "data/cache/mailbox_cache_queue.h"

#include "core/event_loop_resume.h"

namespace veltrano {

struct MailboxCacheQueue::Completion {
    bool finished = false;
    std::vector<std::coroutine_handle<>> waiters;
};

// Suspends until a completion has finished.
class MailboxCacheQueue::Wait {
public:
    explicit Wait(std::shared_ptr<Completion> completion) : _completion(std::move(completion)) {}
    bool await_ready() const noexcept { return _completion->finished; }
    void await_suspend(std::coroutine_handle<> waiting) const { _completion->waiters.push_back(waiting); }
    void await_resume() const noexcept {}

private:
    std::shared_ptr<Completion> _completion;
};

MailboxCacheQueue::Turn::Turn(MailboxCacheQueue *queue, QString scope, std::shared_ptr<Completion> completion)
    : _queue(queue), _scope(std::move(scope)), _completion(std::move(completion))
{
}

// Nulling the source's queue keeps a moved-from Turn's destructor from finishing the completion a
// second time.
MailboxCacheQueue::Turn::Turn(Turn &&other) noexcept
    : _queue(std::exchange(other._queue, nullptr)), _scope(std::move(other._scope)),
      _completion(std::move(other._completion))
{
}

MailboxCacheQueue::Turn::~Turn()
{
    if (_queue)
        _queue->finish(_scope, _completion);
}

QCoro::Task<MailboxCacheQueue::Turn> MailboxCacheQueue::enter(QString scope)
{
    auto mine = std::make_shared<Completion>();
    // The swap happens before any suspension, so the order of enter() calls is the order of the
    // turns.
    std::shared_ptr<Completion> previous = std::exchange(_tails[scope], mine);
    // Owned from here on, so the turn finishes even if this frame never
    // reaches its end.
    Turn turn(this, scope, mine);
    if (previous) {
        const Wait wait(std::move(previous)); // named: GCC 12 destroys some operand temporaries twice
        co_await wait;
    }
    co_return std::move(turn);
}

QCoro::Task<void> MailboxCacheQueue::drain()
{
    std::vector<std::shared_ptr<Completion>> pending;
    pending.reserve(std::size_t(_tails.size()));
    for (const std::shared_ptr<Completion> &tail : std::as_const(_tails))
        pending.push_back(tail);
    // The copies keep each completion alive after finish() drops it from _tails; a finished one is
    // passed without suspending.
    for (std::shared_ptr<Completion> &tail : pending) {
        const Wait wait(std::move(tail));
        co_await wait;
    }
}

void MailboxCacheQueue::finish(const QString &scope, const std::shared_ptr<Completion> &completion)
{
    completion->finished = true;
    for (const std::coroutine_handle<> waiter : std::exchange(completion->waiters, {}))
        resumeFromEventLoop(waiter, _alive);
    const auto tail = _tails.constFind(scope);
    // The entry goes only while this completion is still the tail; a later enter() replaced it
    // otherwise and keeps its own entry.
    if (tail != _tails.cend() && *tail == completion)
        _tails.erase(tail);
}

} // namespace veltrano
