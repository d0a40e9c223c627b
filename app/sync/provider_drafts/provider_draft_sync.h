#pragma once
// One synchronisation pass between the drafts database and the provider's
// Drafts folder for one account: local drafts that were deleted or sent
// become causal deletions, staged and pending revisions go up, local drafts
// not yet mirrored are enrolled, the history index is read, every draft
// whose history has exactly one clocked head is adopted, every other draft
// with several heads (or an unclocked one) is reported as a conflict, and
// superseded history is pruned. Competing versions are never settled here:
// they are only reported, and the conflict review resolves them.
//
// The object keeps nothing between passes; all state lives in the drafts
// database and the mailbox. Every repository call commits its own
// transaction, so a pass that fails keeps what its earlier steps committed.
//
//   ProviderDraftSync sync(drafts, gateway, true, isActive, isCompleted);
//   ProviderDraftSyncResult result = co_await sync.synchronize(account);
//
// The workspace runs one pass per account inside the settings store's
// operation gate; the pass itself takes no lock.

#include "data/drafts/sqlite_draft_repository.h"
#include "domain/client_account.h"
#include "mail/drafts/provider_draft_contents.h"
#include "mail/drafts/provider_draft_index.h"
#include "sync/provider_drafts/provider_draft_stop.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace veltrano {

namespace gateway {
class MailGateway;
}

struct ProviderDraftSyncResult {
    // Conflict findings of the pass: an id found at enrolment and again
    // among the heads counts twice.
    int conflicts = 0;
    // Pending edits of this account's mailbox among the 100 oldest of the
    // whole database when the pass ended.
    int queuedEdits = 0;
    // Provider draft ids found in conflict, each once, in the order found.
    QStringList conflictDraftIds;
    // Drafts left as they are until the user acts, each once.
    QList<ProviderDraftStop> stops;
    // The pass sent revisions and left edits or deletions queued: the next
    // pass should follow soon rather than after the usual interval.
    bool runAgainSoon = false;
};

// What the conflict review needs of one provider draft.
struct ProviderConflictRecord {
    ProviderDraftIndex index;
    // The draft's local route; nothing when no local draft has joined
    // provider sync under this id.
    std::optional<ProviderDraftRoute> route;
    // One per head, in the order of the index's heads.
    QList<ProviderDraftContents> versions;
};

class ProviderDraftSync {
public:
    // Answers for a local draft id; nothing counts as active / not
    // completed, as does a missing callback.
    using DraftQuestion = std::function<std::optional<bool>(const QString &)>;

    // Repository and gateway must outlive the object.
    ProviderDraftSync(SqliteDraftRepository &drafts, gateway::MailGateway &gateway, bool enrollLocal,
                      DraftQuestion isActive = {}, DraftQuestion isCompleted = {});

    // One pass for the account. StateErrors "The provider Drafts
    // destination changed. Saved routes were retained." (nothing retired,
    // uploaded or enrolled) and "Drafts folder recovery did not finish.";
    // otherwise the first failure of a gateway or repository step ends the
    // pass unchanged, except where one draft alone is concerned: DraftChanged
    // of an adoption is reported as a conflict; a head copy that cannot be
    // proven or read, another refusal of its adoption, a draft too large for
    // the provider and a new draft over the live-draft limit are left as
    // they are and named in the result's stops, while the rest of the
    // account is synchronised and pruned.
    QCoro::Task<ProviderDraftSyncResult> synchronize(ClientAccount account);

    // The index, the local route and every head of a draft in conflict.
    // StateErrors "This draft no longer has competing versions." (fewer than
    // two heads, or one without a clock), "Duplicate local provider
    // routes."; the gateway's failures.
    QCoro::Task<ProviderConflictRecord> loadConflict(ClientAccount account, QString draftId);

    // For tests that end a pass at a chosen step (a process killed there):
    // called with "enrolment", "upload" or "adoption" as a pass takes on one
    // draft in that step, and with "pruning" once before it prunes. Unset,
    // which is all the application ever leaves it, nothing is called.
    using TestCheckpoint = std::function<void(const char *step)>;
    static void setTestCheckpoint(TestCheckpoint checkpoint);

private:
    friend class ProviderDraftPass;

    bool _completed(const QString &localId) const;
    bool _inactive(const QString &localId) const;
    // Records the causal deletion of a draft the user deleted or sent.
    QCoro::Task<void> _retireCompletedDraft(const ClientAccount &account, const QString &localId);

    SqliteDraftRepository &_drafts;
    gateway::MailGateway &_gateway;
    bool _enrollLocal;
    DraftQuestion _isActive;
    DraftQuestion _isCompleted;
};

} // namespace veltrano
