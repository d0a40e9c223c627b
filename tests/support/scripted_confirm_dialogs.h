#pragma once
// ConfirmDialogs for tests: every question is recorded, and answered from a
// queue of scripted answers. A question asked before its answer is queued
// waits until answer() is called, so a test can look at a screen while its
// dialog is open. Answers are delivered from the event loop.

#include "ui/confirm_dialogs.h"

#include <QList>

#include <coroutine>
#include <deque>
#include <memory>

namespace veltrano {

class ScriptedConfirmDialogs : public ConfirmDialogs {
public:
    ScriptedConfirmDialogs();
    ~ScriptedConfirmDialogs() override;

    // The next question gets `answer` (true: confirm, false: cancel,
    // nothing: closed otherwise).
    void answer(std::optional<bool> answer);
    const QList<ConfirmRequest> &asked() const { return _asked; }
    // A question is waiting for its answer.
    bool waiting() const;
    // Answers delivered so far (the asking code has resumed with them).
    int delivered() const;

    QCoro::Task<std::optional<bool>> confirm(ConfirmRequest request, const QWidget *near) override;

private:
    struct Queue;
    std::shared_ptr<Queue> _queue;
    QList<ConfirmRequest> _asked;
};

} // namespace veltrano
