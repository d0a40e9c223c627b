#include "ui/workspace/workspace_reading.h"

#include "core/async/spawn.h"
#include "ui/workspace/workspace_state.h"

#include <QPointer>

namespace veltrano {

namespace {

QCoro::Task<void> invoke(WorkspaceReading::Update update)
{
    auto running = update();
    co_await std::move(running);
}

} // namespace

WorkspaceReading::WorkspaceReading(WorkspaceState &workspace) : _workspace(workspace) { _updatesDone.setValue(true); }

void WorkspaceReading::replaceOpened(const MailItem &item)
{
    if (_openedMessage && MailboxView::messageKey(*_openedMessage) == MailboxView::messageKey(item))
        _openedMessage = item;
}

void WorkspaceReading::queueUpdate(Update update)
{
    const async::SharedOutcome<bool> previous = _updatesDone;
    async::SharedOutcome<bool> done;
    _updatesDone = done;
    ++_pendingUpdates;
    async::spawn(runUpdate(previous, done, std::move(update)));
}

QCoro::Task<void> WorkspaceReading::runUpdate(async::SharedOutcome<bool> previous, async::SharedOutcome<bool> done,
                                              Update update)
{
    const QPointer<WorkspaceState> self(&_workspace);
    co_await previous;
    if (self) {
        try {
            auto running = invoke(std::move(update));
            co_await std::move(running);
        } catch (...) {
            // A failed update only leaves the message as it was shown.
        }
    }
    // Later updates and waiting actions go on, also once the workspace has
    // gone (they then stop at their own check).
    done.setValue(true);
    if (self) {
        --_pendingUpdates;
        _workspace.redraw();
    }
}

} // namespace veltrano
