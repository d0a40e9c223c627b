#pragma once
// Downloads the files of a draft that this device lacks from the paired
// blob service, binding the local drafts database to that service's
// workspace first. One engine per request, from a freshly read connection;
// only the "binding" meta key and the imported blobs outlive it.
//
// Binding text: the service address's origin (scheme, host and, when not
// the scheme's default, port), "/", the workspace id.

#include "data/drafts/sqlite_draft_repository.h"
#include "data/gate/flow_context.h"
#include "data/settings/client_store.h"
#include "data/vaults/sync_connection.h"
#include "sync/attachment_service/sync_api.h"

#include <QCoroTask>
#include <QList>

namespace veltrano {

class SyncEngine {
public:
    static constexpr char bindingKey[] = "binding";

    // Store and repository must outlive the engine. The endpoint's refusals
    // (see SyncApi::validateEndpoint) fail the construction.
    SyncEngine(ClientStore &store, SqliteDraftRepository &drafts, SyncConnection connection,
               QSslConfiguration tls = QSslConfiguration::defaultConfiguration());

    // SyncFailure "This local library belongs to a different sync
    // workspace. Reconnect to the original workspace." when another binding
    // is stored; otherwise writes this one.
    void bind();
    QString bindingText() const;

    // Inside the store's operation gate, without waiting (SyncOperationBusy
    // when it is held): binds, then verifies every listed attachment that is
    // stored and downloads and imports the others, in list order. The first
    // failure ends the call; what was stored before it stays.
    QCoro::Task<void> downloadAttachments(QList<DraftAttachment> files, FlowContext flow = {});

    const SyncApi &api() const { return _api; }

private:
    ClientStore &_store;
    SqliteDraftRepository &_drafts;
    SyncConnection _connection;
    SyncApi _api;
};

} // namespace veltrano
