/*
 * Asks one confirmation question, worded by whether the draft's mailbox host matches the
 * configured Graph endpoint's host, then hands the deletion and the reload of drafts to the
 * workspace's runner as one action.
 */
#include "ui/workspace/draft_list_deletion.h"

#include "mail/graph/graph_address.h"
#include "sync/provider_drafts/draft_state.h"
#include "ui/workspace/workspace_state.h"

#include <QPointer>

namespace veltrano {

QCoro::Task<void> deleteListedDraft(WorkspaceState &workspace, ConfirmDialogs &confirms, Draft draft)
{
    // The workspace may be destroyed while the dialog is open or while the deletion runs, so the
    // QPointer is copied into the action and checked after every wait.
    const QPointer<WorkspaceState> self(&workspace);
    // A Graph mailbox keeps its drafts on this device only.
    const bool deviceOnly = draft.mailbox() && draft.mailbox()->host() == graph::GraphEndpoint::configured().host;
    ConfirmRequest request{
        .title = QStringLiteral("Delete draft?"),
        .content = deviceOnly ? QStringLiteral("Remove this draft from this device?")
                              : QStringLiteral("Remove this draft from your draft list and other signed-in devices?"),
        .cancelLabel = QStringLiteral("Cancel"),
        .confirmLabel = QStringLiteral("Delete draft"),
    };
    auto asking = confirms.confirm(std::move(request), nullptr);
    const std::optional<bool> answer = co_await std::move(asking);
    // A declined question gives false and a dismissed one gives an empty optional, and both end
    // here.
    if (!self || answer != true)
        co_return;
    auto running = workspace.run([self, draft]() -> QCoro::Task<void> {
        if (!self)
            co_return;
        auto deleting = deleteStoredDraft(self->settingsStore(), self->draftRepository(), draft);
        co_await std::move(deleting);
        if (!self)
            co_return;
        auto loading = self->mailboxRefresh().loadDrafts();
        co_await std::move(loading);
    });
    co_await std::move(running);
}

} // namespace veltrano
