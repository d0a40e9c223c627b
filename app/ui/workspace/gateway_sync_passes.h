#pragma once
// The synchronisation job's passes over the real mail gateway: the mailbox
// settings of every account and, per enrolled account, the provider drafts.

#include "data/drafts/sqlite_draft_repository.h"
#include "data/settings/client_store.h"
#include "mail/access/gateway_mail_access.h"
#include "sync/mailbox_key/imap_key_vault.h"
#include "ui/workspace/workspace_sync_passes.h"

#include <functional>
#include <memory>

namespace veltrano {

// The workspace's mail access when it is the gateway, else nothing (the
// passes then have nothing to do). Asked at every run: the access exists
// only once the workspace has started.
using GatewayAccessSource = std::function<std::shared_ptr<GatewayMailAccess>()>;

// Store and drafts must outlive the passes.
WorkspaceSyncPasses gatewaySyncPasses(ClientStore &store, SqliteDraftRepository &drafts, GatewayAccessSource access,
                                      ImapKeyVault keyVault);

} // namespace veltrano
