#pragma once
// The maintenance units of the background runner that this program has:
// the signature, sender-name and appearance syncs through the mailbox, each
// with the account's mailbox key. Provider-draft passes and the automatic
// mailbox-key set-up are offered only where a caller supplies them.

#include "data/settings/client_store.h"
#include "mail/gateway/mail_gateway.h"
#include "platform/secure_store.h"
#include "sync/background/background_runner.h"

namespace veltrano {

// Store, gateway and secure store must outlive every unit.
BackgroundMaintenance mailboxSettingsMaintenance(ClientStore &store, gateway::MailGateway &gateway,
                                                 SecureStore &secureStore);

} // namespace veltrano
