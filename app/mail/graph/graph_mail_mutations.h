#pragma once
// Every change the application makes to a Graph mailbox: one request each
// through the change transport, ids and names checked before anything is
// sent (graph_mutation_requests.h), exactly one success status accepted
// (any other is "http_<status>" with the status). Nothing is retried: after
// "mutation_outcome_unknown" the caller looks at the mailbox again.

#include "mail/graph/graph_address.h"
#include "mail/graph/graph_mutation_requests.h"
#include "mail/graph/graph_transports.h"

#include <QCoroTask>
#include <QString>

#include <memory>

namespace veltrano::graph {

class GraphMailMutations {
public:
    explicit GraphMailMutations(std::shared_ptr<GraphMutationTransport> transport);

    // The moved message's id as Graph answers it (201 with {"id": ...});
    // a 201 without a usable id is "invalid_move_response": the move happened.
    QCoro::Task<QString> move(QString accessToken, QString messageId, QString destinationFolderId);
    QCoro::Task<void> setRead(QString accessToken, QString messageId, bool read);
    QCoro::Task<void> setFlagged(QString accessToken, QString messageId, bool flagged);
    QCoro::Task<void> permanentDelete(QString accessToken, QString messageId);
    QCoro::Task<void> createFolder(QString accessToken, QString name);
    QCoro::Task<void> renameFolder(QString accessToken, QString folderId, QString newName);
    QCoro::Task<void> deleteFolder(QString accessToken, QString folderId);

private:
    // Sends the request and applies the status rule; the response body.
    QCoro::Task<QByteArray> _apply(QString accessToken, GraphMutationRequest request);

    std::shared_ptr<GraphMutationTransport> _transport;
};

} // namespace veltrano::graph
