#include "platform/keychain_slots.h"

#include "core/errors.h"
#include "core/event_loop_resume.h"

#include <QTimer>

#include <qt6keychain/keychain.h>

#include <coroutine>
#include <memory>

namespace veltrano {

namespace {

struct Outcome {
    bool timedOut = false;
    QKeychain::Error error = QKeychain::NoError;
    QString text;
};

// Starts a job and resumes with its outcome, or with a timed-out outcome at
// the deadline, whichever comes first. Results are copied out inside the
// finished signal, while the job is certainly alive; the job keeps deleting
// itself after it finishes (auto-delete), also when that is after the
// deadline. Resumption is posted to the event loop, never run inside the
// emitter, and is dropped when the awaiting frame is gone. Await it as a named
// variable: GCC 12 destroys some temporaries in a co_await operand twice.
class JobAwaiter {
public:
    JobAwaiter(QKeychain::Job *job, std::chrono::milliseconds timeout) : _job(job), _timeout(timeout) {}

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> handle)
    {
        _state->handle = handle;
        _state->alive = _alive;
        QObject::connect(
            _job, &QKeychain::Job::finished, _job,
            [state = _state](QKeychain::Job *job) {
                Outcome outcome;
                outcome.error = job->error();
                if (const auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(job))
                    outcome.text = read->textData();
                settle(*state, std::move(outcome));
            },
            Qt::DirectConnection);
        _state->deadline.setSingleShot(true);
        // Weak: the timer belongs to the state.
        QObject::connect(&_state->deadline, &QTimer::timeout, [weak = std::weak_ptr<State>(_state)] {
            if (const auto state = weak.lock())
                settle(*state, Outcome{.timedOut = true, .error = QKeychain::NoError, .text = {}});
        });
        _state->deadline.start(_timeout);
        _job->start();
    }

    Outcome await_resume() { return std::move(_state->outcome); }

private:
    struct State {
        std::coroutine_handle<> handle;
        std::weak_ptr<const void> alive;
        bool settled = false;
        Outcome outcome;
        QTimer deadline;
    };

    static void settle(State &state, Outcome outcome)
    {
        if (state.settled)
            return;
        state.settled = true;
        state.deadline.stop();
        state.outcome = std::move(outcome);
        resumeFromEventLoop(state.handle, state.alive);
    }

    QKeychain::Job *_job;
    std::chrono::milliseconds _timeout;
    std::shared_ptr<State> _state = std::make_shared<State>();
    // Lives in the awaiting coroutine's frame.
    std::shared_ptr<int> _alive = std::make_shared<int>(0);
};

template <typename JobType> JobType *newJob(const QString &service, const QString &name)
{
    auto *job = new JobType(service);
    job->setKey(name);
    job->setAutoDelete(true);
    // Never a plain file in place of the keychain.
    job->setInsecureFallback(false);
    return job;
}

// The sentence for a failed job. Backend texts are left out: they are not
// written for users and may name the entry.
Failure failureFor(const Outcome &outcome, const char *what)
{
    if (outcome.timedOut)
        return Failure(QStringLiteral("Secure storage did not respond in time."));
    switch (outcome.error) {
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        return Failure(QStringLiteral("Secure storage is not available on this system."));
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        return Failure(QStringLiteral("Access to secure storage was denied."));
    default:
        return Failure(QString::fromLatin1(what));
    }
}

} // namespace

KeychainSlots::KeychainSlots(QString service, std::chrono::milliseconds timeout)
    : _service(std::move(service)), _timeout(timeout)
{
}

QCoro::Task<std::optional<QString>> KeychainSlots::readSlot(QString name)
{
    JobAwaiter finished(newJob<QKeychain::ReadPasswordJob>(_service, name), _timeout);
    const Outcome outcome = co_await finished;
    if (!outcome.timedOut && outcome.error == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (outcome.timedOut || outcome.error != QKeychain::NoError)
        throw failureFor(outcome, "Secure storage could not read a saved value.");
    co_return outcome.text;
}

QCoro::Task<void> KeychainSlots::writeSlot(QString name, QString text)
{
    auto *job = newJob<QKeychain::WritePasswordJob>(_service, name);
    job->setTextData(text);
    JobAwaiter finished(job, _timeout);
    const Outcome outcome = co_await finished;
    if (outcome.timedOut || outcome.error != QKeychain::NoError)
        throw failureFor(outcome, "Secure storage could not save a value.");
}

QCoro::Task<void> KeychainSlots::removeSlot(QString name)
{
    JobAwaiter finished(newJob<QKeychain::DeletePasswordJob>(_service, name), _timeout);
    const Outcome outcome = co_await finished;
    if (outcome.timedOut || (outcome.error != QKeychain::NoError && outcome.error != QKeychain::EntryNotFound))
        throw failureFor(outcome, "Secure storage could not remove a value.");
}

} // namespace veltrano
