#pragma once
// The one save path of the settings screen for sender names and signatures.
// A record that is routed through its account's mailbox journal
// ("imap-signature-route:<id>" exists) is saved together with the journal
// write its sync prepares; every record and every write of one save go to
// ClientStore::saveAll in one transaction, so a value and its journal never
// diverge and a refused save stores nothing at all.
//
// Built for one opening of the settings screen with a copy of the account
// list; no mailbox is contacted during a save (the next synchronisation
// uploads the new versions). The save holds the store's operation gate, so
// no synchronisation moves a journal between prepare and saveAll.

#include "data/settings/client_record.h"
#include "data/settings/client_store.h"
#include "domain/client_account.h"
#include "mail/gateway/mail_gateway.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace veltrano {

class SettingsSyncCoordinator {
public:
    // An account's encoded mailbox key, or nothing (the workspace passes
    // ImapKeyVault::read).
    using ReadKey = std::function<QCoro::Task<std::optional<QString>>(ClientAccount)>;

    // Store and gateway must outlive every save.
    SettingsSyncCoordinator(ClientStore &store, gateway::MailGateway &gateway, QList<ClientAccount> accounts,
                            ReadKey readKey);

    // Stores `documents` (in order) with the journal writes of the routed
    // ones; `expectedRevisions` are the revisions the screen read when it
    // opened. Fails with SyncOperationBusy when the gate is held elsewhere,
    // and with the state or format error of the first refused document.
    QCoro::Task<void> save(std::vector<ClientRecord> documents,
                           std::map<QString, std::int64_t> expectedRevisions) const;

private:
    QCoro::Task<void> saveHere(std::vector<ClientRecord> documents,
                               std::map<QString, std::int64_t> expectedRevisions) const;
    // The one account that owns a routed document.
    const ClientAccount &owner(const ClientRecord &document) const;

    ClientStore *_store;
    gateway::MailGateway *_gateway;
    QList<ClientAccount> _accounts;
    ReadKey _readKey;
};

} // namespace veltrano
