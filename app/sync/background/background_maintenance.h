#pragma once
// The maintenance units of the background runner: provider-draft passes,
// the signature, sender-name and appearance syncs through the mailbox (each
// with the account's mailbox key) and the automatic mailbox-key set-up.
// The runner decides which of them an account gets.

#include "data/drafts/sqlite_draft_repository.h"
#include "data/settings/client_store.h"
#include "mail/gateway/mail_gateway.h"
#include "platform/secure_store.h"
#include "sync/background/background_runner.h"

namespace veltrano {

// Store, drafts, gateway and secure store must outlive every unit.
BackgroundMaintenance mailboxSettingsMaintenance(ClientStore &store, SqliteDraftRepository &drafts,
                                                 gateway::MailGateway &gateway, SecureStore &secureStore);

} // namespace veltrano
