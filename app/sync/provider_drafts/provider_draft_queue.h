#pragma once
// Staged provider uploads and their receipts: the two steps that take a
// pending provider edit to the provider, each closed by its own transaction
// of the drafts database.
//
//   pending edit --prepareProviderEdit--> staged upload --runProviderUpload--> receipt
//
// Staging fixes the exact message that will be stored (so a retry after any
// failure sends the same revision again); uploading sends it through the
// gateway, which never stores a second copy, and records the UIDs found.
// The slow work (attachments, the message, the network) happens between a
// read and the closing transaction; that transaction compares the sealed
// payload text it read (every seal uses a fresh nonce, so any rewrite shows)
// and checks the route again instead of holding a transaction over an await.
//
// Upload row JSON (sealed in provider_draft_uploads.payload), keys in order:
//   {"v": 1, "localId", "sourceRevision": n, "target": target JSON text,
//    "upload": upload JSON text}
// A receipt row adds "uids": [n, ...]. A staged upload that its transport
// can never take (a Graph snapshot over its limit) also carries
// "refused": "too_large", so that a deletion may replace it.

#include "data/drafts/sqlite_draft_repository.h"
#include "domain/client_account.h"
#include "mail/drafts/provider_draft_receipt.h"
#include "mail/drafts/provider_draft_upload.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace veltrano {

namespace gateway {
class MailGateway;
}

// A staged upload or a receipt as read from its row.
struct StagedProviderUpload {
    QString localId;
    std::int64_t sourceRevision = 0;
    ProviderDraftTarget target;
    ProviderDraftUpload upload;
};

// A draft that its provider cannot hold (a Graph snapshot over 1 MiB): the
// draft stays on this device and its edit stays pending. The sync pass skips
// the draft instead of stopping for it.
class ProviderDraftTooLarge : public StateError {
public:
    ProviderDraftTooLarge()
        : StateError(QStringLiteral("This draft is too large to keep in sync with Microsoft mail. It stays on this "
                                    "device."))
    {
    }
};

class ProviderDraftQueue {
public:
    // Sends one staged upload; normally MailGateway::uploadProviderDraft.
    using Uploader =
        std::function<QCoro::Task<ProviderDraftReceipt>(ClientAccount, ProviderDraftTarget, ProviderDraftUpload)>;

    // The repository must outlive the queue.
    explicit ProviderDraftQueue(SqliteDraftRepository &drafts) : _drafts(drafts) {}

    // Stages the draft's pending edit, or gives its staged upload when one
    // is waiting; nothing when there is neither. Refusals keep the edit:
    // StateError "Choose the original mailbox for this provider draft.";
    // the attachments' and the message's failures; ProviderDraftTooLarge
    // (Graph accounts); DraftChanged "Draft changed while its upload was
    // prepared."; the edit's own FormatErrors; StateError "Provider upload
    // storage is full. Pending edit retained.".
    QCoro::Task<std::optional<ProviderDraftUpload>> prepareProviderEdit(QString localId, ClientAccount account);
    // Uploads the staged revision and records its receipt. Refusals keep
    // the staged upload: StateError "Prepared provider upload not found.";
    // DraftChanged when it no longer belongs to the draft's route;
    // ProviderDraftTooLarge; the uploader's failures; StateErrors "Prepared
    // upload changed during verification.", "Provider upload receipt does
    // not match its destination.", "Provider receipt storage is full.
    // Upload retained.".
    QCoro::Task<ProviderDraftReceipt> runProviderUpload(QString revision, ClientAccount account, Uploader upload);
    QCoro::Task<ProviderDraftReceipt> runProviderUpload(QString revision, ClientAccount account,
                                                        gateway::MailGateway &gateway);
    // prepareProviderEdit, then runProviderUpload of what it gave.
    QCoro::Task<std::optional<ProviderDraftReceipt>> uploadNextProviderEdit(QString localId, ClientAccount account,
                                                                            Uploader upload);
    QCoro::Task<std::optional<ProviderDraftReceipt>> uploadNextProviderEdit(QString localId, ClientAccount account,
                                                                            gateway::MailGateway &gateway);
    // The oldest 10 staged uploads of `mailbox`, in queue order; those of
    // other accounts take no places, and those whose route names another
    // mailbox are not opened. Any other unreadable row before the tenth
    // kept fails the call.
    QList<StagedProviderUpload> pendingProviderUploads(const DraftMailbox &mailbox);

    // A row of provider_draft_uploads or provider_draft_receipts. FormatErrors
    // "Invalid provider upload state.", "Provider upload identity mismatch."
    // and those of the target and the upload.
    StagedProviderUpload readRow(const QString &table, const QString &revision, const QString &localId,
                                 std::int64_t sourceRevision, const QString &sealedPayload);
    // DraftChanged unless the staged revision still belongs to the draft's
    // current state (see the definition).
    void requireCurrentSource(const StagedProviderUpload &staged);

    // Points the draft's staged upload, if any, at `target` (the same folder
    // recreated with a new UIDVALIDITY): the message names only the mailbox,
    // so it stays as staged. Runs inside the caller's ledger transaction.
    void retargetStaged(const QString &localId, const ProviderDraftTarget &target);

    static Uploader uploaderOf(gateway::MailGateway &gateway);

private:
    struct Row {
        QString revision;
        QString localId;
        std::int64_t sourceRevision = 0;
        std::int64_t bytes = 0;
        QString payload;
    };
    std::optional<Row> _uploadRow(const QString &column, const QString &value);
    void _markTooLarge(const Row &row);

    SqliteDraftRepository &_drafts;
};

} // namespace veltrano
