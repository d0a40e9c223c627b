#pragma once
// The 60 s mail refresh of the selected account (its folders, the current
// folder's newest page joined with the older messages already loaded, and
// the inbox), which every refresh ends with the inbox observation and the
// body prefetch; and pull to refresh, which runs it at once with a 15 s
// limit and then the synchronisation.
//
// Like the explicit refresh, a periodic one shows its result only while it
// owns the workspace (it exists, no action runs or started since, same
// account and folder) and its offline-copy token is current; otherwise it
// ends quietly and answers true.
//
// Pull states and moves:
//   idle --pull()--> pulling --the refresh ended or 15 s passed--> idle
// While pulling, a second pull does nothing and the synchronisation job
// does not start; the refresh runs on past the limit and may still show its
// result.
//
// Liveness: every coroutine checks a QPointer to the workspace after each
// suspension; the mail access lives by shared pointer until they end.

#include <QCoroTask>

namespace veltrano {

class Clock;
class InboxObservation;
class WorkspaceState;

class PeriodicMailRefresh {
public:
    // `workspace` owns this part and the inbox observation; the clock
    // outlives it.
    PeriodicMailRefresh(WorkspaceState &workspace, InboxObservation &inbox, Clock &clock);

    // False when there was nothing to refresh (no account or credential,
    // drafts view).
    QCoro::Task<bool> run();
    QCoro::Task<void> pull();
    bool pulling() const { return _pulling; }

private:
    QCoro::Task<void> finishPullWithSync();

    WorkspaceState &_workspace;
    InboxObservation &_inbox;
    Clock &_clock;
    bool _pulling = false;
};

} // namespace veltrano
