#pragma once
// The answering half of the scripted mail doubles: every call is recorded,
// calls can be held until the test releases them (so a test can act while a
// request "is on the network"), and queued failures are served before any
// answer. A held call is recorded when it starts and, once its double calls
// done(), as "done <call>".

#include "core/async/shared_outcome.h"

#include <QCoroTask>
#include <QSet>
#include <QStringList>

#include <deque>
#include <exception>
#include <optional>

namespace veltrano::test {

class ScriptedAnswers {
public:
    std::deque<std::exception_ptr> failures; // served before any answer
    QStringList calls;

    // Calls whose record starts with `prefix` (every call when empty) wait
    // until release().
    void hold(QString prefix = {})
    {
        _held.emplace();
        _heldPrefix = std::move(prefix);
    }
    void release()
    {
        if (_held)
            _held->setValue(true);
        _held.reset();
    }
    // Calls waiting for release().
    int waiting() const { return _waiting; }

protected:
    void done(const QString &call)
    {
        if (_heldCalls.remove(call))
            calls.append(QStringLiteral("done ") + call);
    }
    QCoro::Task<void> answer(QString call)
    {
        calls.append(call);
        if (_held && call.startsWith(_heldPrefix)) {
            _heldCalls.insert(call);
            const async::SharedOutcome<bool> held = *_held;
            ++_waiting;
            co_await held;
            --_waiting;
        }
        if (!failures.empty()) {
            const std::exception_ptr failure = failures.front();
            failures.pop_front();
            std::rethrow_exception(failure);
        }
    }

private:
    std::optional<async::SharedOutcome<bool>> _held;
    QString _heldPrefix;
    QSet<QString> _heldCalls;
    int _waiting = 0;
};

} // namespace veltrano::test
