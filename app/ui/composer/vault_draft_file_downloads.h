#pragma once
// The composer's file downloads through the blob service of the paired
// workspace: the connection is read afresh from secure storage for every
// request, and a new engine is made for it and dropped afterwards.

#include "data/vaults/sync_vault.h"
#include "ui/composer/composer_state.h"

#include <QSslConfiguration>

namespace veltrano::composer {

class VaultDraftFileDownloads : public DraftFileDownloads {
public:
    // All three must outlive this object.
    VaultDraftFileDownloads(const SyncVault &vault, ClientStore &store, SqliteDraftRepository &drafts,
                            QSslConfiguration tls = QSslConfiguration::defaultConfiguration())
        : _vault(vault), _store(store), _drafts(drafts), _tls(std::move(tls))
    {
    }

    // SyncFailure "Reconnect to your paired workspace to download these
    // files." when no connection is stored; then SyncEngine's failures.
    QCoro::Task<void> download(QList<DraftAttachment> files) override;

private:
    const SyncVault &_vault;
    ClientStore &_store;
    SqliteDraftRepository &_drafts;
    QSslConfiguration _tls;
};

} // namespace veltrano::composer
