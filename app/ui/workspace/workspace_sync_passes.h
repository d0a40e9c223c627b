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

namespace veltrano {

// What one provider-draft pass left for the status line and the conflict
// review.
struct ProviderDraftPassOutcome {
    int conflicts = 0;
    int queued = 0; // local edits still waiting to be sent
    QSet<QString> conflictingDraftIds;
    // Drafts left as they are until the user acts.
    QList<ProviderDraftStop> stops;
};

struct WorkspaceSyncPasses {
    // The mailbox settings of all accounts; takes the operation gate
    // itself. True when any account's settings were synchronised.
    std::function<QCoro::Task<bool>(QList<ClientAccount> accounts)> settings{};
    // The provider drafts of one enrolled account, run by the workspace
    // inside the operation gate (`held` is the gate's flow).
    std::function<QCoro::Task<ProviderDraftPassOutcome>(ClientAccount account, FlowContext held)> providerDrafts{};
};

} // namespace veltrano
