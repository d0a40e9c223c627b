/*
 * Downloads a draft's attachments: it reads the stored workspace connection, throws a SyncFailure
 * asking the user to reconnect when there is none, and otherwise hands the files to a SyncEngine
 * built for this call alone.
 */
#include "ui/composer/vault_draft_file_downloads.h"

#include "sync/attachment_service/sync_engine.h"
#include "sync/attachment_service/sync_failure.h"

namespace veltrano::composer {

QCoro::Task<void> VaultDraftFileDownloads::download(QList<DraftAttachment> files)
{
    auto reading = _vault.read();
    const std::optional<SyncConnection> connection = co_await std::move(reading);
    if (!connection)
        throw SyncFailure(QStringLiteral("Reconnect to your paired workspace to download these files."));
    SyncEngine engine(_store, _drafts, *connection, _tls);
    auto downloading = engine.downloadAttachments(std::move(files));
    co_await std::move(downloading);
}

} // namespace veltrano::composer
