/*
 * Turns each mailbox change into one GraphMutationRequest, built by graph_mutation_requests.h from
 * GraphEndpoint::configured(), and sends it through _apply. _apply hands the method, address,
 * token and body to the shared change transport. It then compares the answer's status with the
 * request's own successStatus and throws "http_<status>" on any mismatch. Only move reads the
 * returned body, through readMovedMessageId; every other change discards it.
 */
#include "mail/graph/graph_mail_mutations.h"

#include "mail/graph/graph_mail_exception.h"
#include "mail/graph/graph_response_readers.h"

namespace veltrano::graph {

GraphMailMutations::GraphMailMutations(std::shared_ptr<GraphMutationTransport> transport)
    : _transport(std::move(transport))
{
}

QCoro::Task<QByteArray> GraphMailMutations::_apply(QString accessToken, GraphMutationRequest request)
{
    // request.body is moved into the transport call, while request.successStatus is still read
    // afterwards.
    const GraphHttpResponse response =
        co_await _transport->request(request.method, request.uri, std::move(accessToken), std::move(request.body));
    // Example: a request expecting 201 that gets 200 throws "http_200" with status 200.
    if (response.status != request.successStatus)
        throw GraphMailException::unexpectedStatus(response.status);
    co_return response.body;
}

QCoro::Task<QString> GraphMailMutations::move(QString accessToken, QString messageId, QString destinationFolderId)
{
    GraphMutationRequest request = moveRequest(GraphEndpoint::configured(), messageId, destinationFolderId);
    // The body is read only after the status passed, so a failed move never reaches
    // readMovedMessageId.
    co_return readMovedMessageId(co_await _apply(std::move(accessToken), std::move(request)));
}

QCoro::Task<void> GraphMailMutations::setRead(QString accessToken, QString messageId, bool read)
{
    GraphMutationRequest request = setReadRequest(GraphEndpoint::configured(), messageId, read);
    // The response body is dropped; success means only that the status matched.
    co_await _apply(std::move(accessToken), std::move(request));
}

QCoro::Task<void> GraphMailMutations::setFlagged(QString accessToken, QString messageId, bool flagged)
{
    GraphMutationRequest request = setFlaggedRequest(GraphEndpoint::configured(), messageId, flagged);
    co_await _apply(std::move(accessToken), std::move(request));
}

QCoro::Task<void> GraphMailMutations::permanentDelete(QString accessToken, QString messageId)
{
    GraphMutationRequest request = permanentDeleteRequest(GraphEndpoint::configured(), messageId);
    co_await _apply(std::move(accessToken), std::move(request));
}

QCoro::Task<void> GraphMailMutations::createFolder(QString accessToken, QString name)
{
    GraphMutationRequest request = createFolderRequest(GraphEndpoint::configured(), name);
    co_await _apply(std::move(accessToken), std::move(request));
}

QCoro::Task<void> GraphMailMutations::renameFolder(QString accessToken, QString folderId, QString newName)
{
    GraphMutationRequest request = renameFolderRequest(GraphEndpoint::configured(), folderId, newName);
    co_await _apply(std::move(accessToken), std::move(request));
}

QCoro::Task<void> GraphMailMutations::deleteFolder(QString accessToken, QString folderId)
{
    GraphMutationRequest request = deleteFolderRequest(GraphEndpoint::configured(), folderId);
    co_await _apply(std::move(accessToken), std::move(request));
}

} // namespace veltrano::graph
