#pragma once
// One device of the settings-sync tests: its own data folder, settings
// store, secure storage (holding the mailbox-key vault) and gateway.

#include "data/local/local_cipher.h"
#include "data/settings/client_store.h"
#include "mail/gateway/mail_gateway.h"
#include "support/async_test.h"
#include "support/memory_secure_store.h"
#include "sync/mailbox_key/imap_key_vault.h"

#include <QTemporaryDir>

#include <memory>

namespace veltrano::test {

struct SettingsDevice {
    explicit SettingsDevice(const gateway::MailGatewayOptions &options)
        : store(std::make_unique<ClientStore>(dir.filePath(QStringLiteral("client-data.db")), cipher)),
          gateway(std::make_unique<gateway::MailGateway>(gateway::AccountResolver{}, options))
    {
    }
    ~SettingsDevice()
    {
        runTask(gateway->closeBrowsing());
        store->close();
    }

    ImapKeyVault vault() { return ImapKeyVault(secure); }
    // The account's stored key text.
    std::optional<QString> slot(const QString &accountId) { return runTask(vault().read(accountId)); }

    QTemporaryDir dir;
    LocalCipher cipher{QByteArray(32, '\x11')};
    MemorySecureStore secure;
    std::unique_ptr<ClientStore> store;
    std::unique_ptr<gateway::MailGateway> gateway;
};

} // namespace veltrano::test
