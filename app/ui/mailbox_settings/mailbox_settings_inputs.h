#pragma once
// What the mailbox-settings screens of one account need from the workspace.

#include "data/settings/client_store.h"
#include "domain/client_account.h"
#include "mail/gateway/mail_gateway.h"
#include "platform/clock.h"
#include "platform/file_dialogs.h"
#include "sync/mailbox_key/imap_key_vault.h"

namespace veltrano::mailbox_settings {

// Everything referenced must outlive the screens.
struct MailboxSettingsInputs {
    ClientStore &store;
    gateway::MailGateway &gateway;
    ImapKeyVault vault;
    ClientAccount account;
    FileDialogs &fileDialogs;
    Clock &clock = Clock::system();
};

} // namespace veltrano::mailbox_settings
