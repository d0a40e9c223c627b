#pragma once
// Downloading the one current head of a provider draft: every copy that the
// history index lists for the revision is read, proved to carry exactly the
// markers the index saw, and compared with the others before the draft is
// restored. Bodies are fetched with BODY.PEEK after their size, so nothing
// over 16 MiB is downloaded and no flag changes.
//
// Every refusal is a MailFailure with the sentence for the user and the
// transient flag off. Over IMAP other failures (a copy that does not decode
// or restore) become the gateway's general mailbox failure; over Graph
// format failures reach the caller unchanged.

#include "domain/client_account.h"
#include "mail/drafts/provider_draft_contents.h"
#include "mail/drafts/provider_draft_index.h"
#include "mail/gateway/graph_clients.h"
#include "mail/imap/imap_session.h"

#include <QCoroTask>

#include <optional>

namespace veltrano::gateway {

class MailGateway;

class ProviderDraftDownload {
public:
    static constexpr qint64 maxCopyBytes = 16'777'216;

    // Both must outlive this object.
    ProviderDraftDownload(MailGateway &gateway, GraphClients &graph) : _gateway(gateway), _graph(graph) {}

    // Refused before any traffic unless the index is of the account's
    // mailbox and exactly one head of the draft (the one named by
    // `revision`, when given) remains.
    QCoro::Task<ProviderDraftContents> downloadHead(ClientAccount account, ProviderDraftIndex index, QString draftId,
                                                    std::optional<QString> revision);

    // Downloads one copy on an open session (selecting its folder) and
    // proves it against `revision`: the history folder's copies through the
    // deletion-history envelope, the others as provider-draft messages.
    static QCoro::Task<ProviderDraftUpload> readCopy(imap::ImapSession &session, ProviderDraftCopy copy,
                                                     ProviderDraftRevision revision);

    // The snapshot message of a Graph draft record, decoded strictly as
    // UTF-8 and opened (FormatErrors for either).
    static QCoro::Task<ProviderDraftUpload> readGraphSnapshot(GraphClients &graph, QString token, QString messageId);

private:
    QCoro::Task<ProviderDraftContents> _downloadGraph(QString token, ClientAccount account,
                                                      const ProviderDraftIndex &index,
                                                      const ProviderDraftRevision &head);

    MailGateway &_gateway;
    GraphClients &_graph;
};

} // namespace veltrano::gateway
