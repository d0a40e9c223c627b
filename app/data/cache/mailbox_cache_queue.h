#pragma once
// Serial queues per account scope for the offline mailbox cache: work on one
// scope never interleaves, different scopes proceed independently, and a
// failed action does not hold up the next one.
//
//     const MailboxCacheQueue::Turn turn = co_await queue.enter(scope);
//     ... the action; the next one on the scope starts once `turn` ends ...
//
// Invariants:
// - Each scope with pending work has a tail: the completion of the action
//   queued last. enter() makes the caller the new tail at once (the call
//   order is the queue order) and resumes it when the previous tail has
//   finished; with no tail it proceeds at once.
// - A Turn finishes when it is destroyed, also while a failure unwinds. The
//   scope's entry goes when its tail finishes, so an idle queue holds
//   nothing.
// - Waiters resume from the event loop, never inside the finishing action.
// - drain() waits for the work queued at the moment of the call, on every
//   scope; work queued later does not hold it up.
// - Single-threaded. The queue must outlive its turns and waiters.

#include <QCoroTask>
#include <QHash>
#include <QString>

#include <coroutine>
#include <memory>
#include <vector>

namespace veltrano {

class MailboxCacheQueue {
    struct Completion;

public:
    class Turn {
    public:
        Turn(Turn &&other) noexcept;
        Turn(const Turn &) = delete;
        Turn &operator=(const Turn &) = delete;
        Turn &operator=(Turn &&) = delete;
        ~Turn();

    private:
        friend class MailboxCacheQueue;
        Turn(MailboxCacheQueue *queue, QString scope, std::shared_ptr<Completion> completion);
        MailboxCacheQueue *_queue;
        QString _scope;
        std::shared_ptr<Completion> _completion;
    };

    MailboxCacheQueue() = default;
    MailboxCacheQueue(const MailboxCacheQueue &) = delete;
    MailboxCacheQueue &operator=(const MailboxCacheQueue &) = delete;

    // The caller's turn on `scope`, once everything queued on it before has
    // finished.
    QCoro::Task<Turn> enter(QString scope);
    // Finishes when every action queued now, on any scope, has finished.
    QCoro::Task<void> drain();
    // Scopes with pending work.
    qsizetype pendingScopes() const { return _tails.size(); }

private:
    class Wait;
    void finish(const QString &scope, const std::shared_ptr<Completion> &completion);

    QHash<QString, std::shared_ptr<Completion>> _tails;
    std::shared_ptr<const int> _alive = std::make_shared<const int>(0);
};

} // namespace veltrano
