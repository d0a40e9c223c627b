#pragma once
// The message open in the reading pane and the chain of read-state updates
// (read and starred marks sent to the server), which run one at a time in
// the order they were queued.
//
// Chain states and moves:
//   idle     --queueUpdate--> updating (pending 1)
//   updating --queueUpdate--> updating (pending + 1)
//   updating --an update ends--> updating (pending - 1), or idle at 0
// Invariants: `pendingUpdates` counts the queued updates that have not
// ended; `updatesDone()` is set once every update queued so far has ended,
// so an action that awaits it runs after them. A failed update ends like
// one that succeeded.
//
// Liveness: an update starts only while the workspace exists; the chain
// checks a QPointer to the workspace after each suspension and, once it is
// gone, only lets the later updates go on (they stop at their own check).
// An update itself must check the workspace after each of its suspensions.

#include "core/async/shared_outcome.h"
#include "domain/mail_item.h"

#include <QCoroTask>

#include <functional>
#include <optional>

namespace veltrano {

class WorkspaceState;

class WorkspaceReading {
public:
    using Update = std::function<QCoro::Task<void>()>;

    // `workspace` owns this part and is redrawn when an update ends.
    explicit WorkspaceReading(WorkspaceState &workspace);

    const std::optional<MailItem> &openedMessage() const { return _openedMessage; }
    void setOpenedMessage(std::optional<MailItem> item) { _openedMessage = std::move(item); }
    void closeMessage() { _openedMessage.reset(); }
    // The open message becomes `item` when it is the same message.
    void replaceOpened(const MailItem &item);

    // Appends one update to the chain; returns at once.
    void queueUpdate(Update update);
    int pendingUpdates() const { return _pendingUpdates; }
    async::SharedOutcome<bool> updatesDone() const { return _updatesDone; }

private:
    QCoro::Task<void> runUpdate(async::SharedOutcome<bool> previous, async::SharedOutcome<bool> done, Update update);

    WorkspaceState &_workspace;
    std::optional<MailItem> _openedMessage;
    async::SharedOutcome<bool> _updatesDone;
    int _pendingUpdates = 0;
};

} // namespace veltrano
