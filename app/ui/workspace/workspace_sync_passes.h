#pragma once
// The two passes of the workspace's 300 s synchronisation job that other
// parts of the program supply: the mailbox settings synchronisation and the
// provider-draft pass of one account. A pass that is not set has nothing to
// do.

#include "data/gate/flow_context.h"
#include "domain/client_account.h"
#include "sync/provider_drafts/provider_draft_stop.h"

#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace veltrano {

// What one provider-draft pass left for the status line and the conflict
// review.
struct ProviderDraftPassOutcome {
    int conflicts = 0;
    int queued = 0; // local edits still waiting to be sent
    QSet<QString> conflictingDraftIds;
    // Drafts left as they are until the user acts.
    QList<ProviderDraftStop> stops;
    // Sent revisions and still has edits or deletions queued.
    bool runAgainSoon = false;
};

// What the mailbox settings pass left for the status line. The counts
// describe what the pass saw, also when part of it failed.
struct SettingsSyncSummary {
    bool paired = false; // a mailbox key was found for at least one account
    int conflicts = 0;   // journals holding concurrent record versions
    int queued = 0;      // settings changes waiting to be sent
    bool failed = false; // some account or stage did not finish
    // The sentence of the first failure that retrying alone will not clear.
    std::optional<QString> lastingFailure;
};

struct WorkspaceSyncPasses {
    // The mailbox settings of all accounts; takes the operation gate
    // itself. A pass that throws (the gate held elsewhere, say) leaves the
    // previous summary in place and counts as failed.
    std::function<QCoro::Task<SettingsSyncSummary>(QList<ClientAccount> accounts)> settings{};
    // The provider drafts of one enrolled account, run by the workspace
    // inside the operation gate (`held` is the gate's flow).
    std::function<QCoro::Task<ProviderDraftPassOutcome>(ClientAccount account, FlowContext held)> providerDrafts{};
};

} // namespace veltrano
