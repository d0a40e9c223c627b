#pragma once
// Reading the provider's side of every mirrored draft: the markers of each
// provider-draft message of the Drafts folder, page by page behind a UID
// cursor, and the deletion records that the history folder "Veltrano Draft
// History" keeps for the drafts in question. Only header fields are fetched,
// with BODY.PEEK; nothing on the server changes, and the history folder is
// never created here (pruning asks for that).
//
// Every page, every deletion batch and the history-folder lookup is one
// pooled operation, so every page proves the folder's UIDVALIDITY again and
// the cursor checks notice a folder that was renumbered between pages.
// Graph folders are read whole as snapshot records; Graph has no history
// folder.
//
// Every refusal is a MailFailure with the sentence for the user and the
// transient flag off; the index's own format failures reach the caller.

#include "domain/client_account.h"
#include "domain/mailbox_roles.h"
#include "mail/drafts/provider_draft_index.h"
#include "mail/gateway/graph_clients.h"
#include "mail/imap/imap_session.h"

#include <QCoroTask>
#include <QList>
#include <QStringList>

#include <optional>

namespace veltrano::gateway {

class MailGateway;

class ProviderDraftHistory {
public:
    static constexpr std::int64_t lastUid = 4'294'967'295;
    static constexpr int maxPages = 128;
    static constexpr int deletionBatch = 10;
    static constexpr int searchWindow = 1'000;
    static inline const QString folderPath = QString::fromUtf16(kDraftHistoryFolderPath);

    // Both must outlive this object.
    ProviderDraftHistory(MailGateway &gateway, GraphClients &graph) : _gateway(gateway), _graph(graph) {}

    QCoro::Task<ProviderDraftIndex> readIndex(ClientAccount account, ProviderDraftTarget target, QStringList tracked);
    QCoro::Task<ProviderDraftPage> readPage(ClientAccount account, ProviderDraftTarget target, std::int64_t cursor);
    QCoro::Task<std::optional<ProviderDraftTarget>> inspectHistoryTarget(ClientAccount account);
    // The history folder on an open session; with `create` a missing one is
    // created first.
    static QCoro::Task<std::optional<ProviderDraftTarget>> historyTarget(imap::ImapSession &session,
                                                                         const ClientAccount &account, bool create);

    // The checks of one page against the cursor it was read at; the failure
    // of the first broken rule. Shared with the fuzz target.
    static void checkPage(const ProviderDraftPage &page, const ProviderDraftTarget &target, std::int64_t cursor,
                          bool yahoo);

private:
    QCoro::Task<QList<ProviderDraftRevision>> _readRecords(ClientAccount account, ProviderDraftTarget target);
    QCoro::Task<QList<ProviderDraftRevision>> _readDeletions(ClientAccount account, ProviderDraftTarget history,
                                                             QStringList ids, qsizetype limit);
    static QCoro::Task<ProviderDraftPage> _readImapPage(imap::ImapSession &session, ProviderDraftTarget target,
                                                        std::int64_t cursor, bool yahoo);
    static QCoro::Task<QList<ProviderDraftRevision>> _readDeletionBatch(imap::ImapSession &session,
                                                                        ProviderDraftTarget history, QStringList ids,
                                                                        qsizetype limit);
    QCoro::Task<ProviderDraftIndex> _readGraphIndex(ClientAccount account, ProviderDraftTarget target);

    MailGateway &_gateway;
    GraphClients &_graph;
};

// The one record of a UID FETCH of `uid`, or null when the answer is not
// exactly that message.
const imap::FetchRecord *onlyFetchRecord(const QList<imap::FetchRecord> &records, quint32 uid);

} // namespace veltrano::gateway
