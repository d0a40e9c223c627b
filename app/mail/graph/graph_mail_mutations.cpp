#include "mail/graph/graph_mail_mutations.h"

#include "mail/graph/graph_mail_exception.h"
#include "mail/graph/graph_response_readers.h"

namespace veltrano::graph {

GraphMailMutations::GraphMailMutations(std::shared_ptr<GraphMutationTransport> transport, GraphEndpoint endpoint)
    : _transport(std::move(transport)), _endpoint(std::move(endpoint))
{
}

QCoro::Task<QByteArray> GraphMailMutations::_apply(QString accessToken, GraphMutationRequest request)
{
    const GraphHttpResponse response =
        co_await _transport->request(request.method, request.uri, std::move(accessToken), std::move(request.body));
    if (response.status != request.successStatus)
        throw GraphMailException::unexpectedStatus(response.status);
    co_return response.body;
}

QCoro::Task<QString> GraphMailMutations::move(QString accessToken, QString messageId, QString destinationFolderId)
{
    GraphMutationRequest request = moveRequest(_endpoint, messageId, destinationFolderId);
    co_return readMovedMessageId(co_await _apply(std::move(accessToken), std::move(request)));
}

QCoro::Task<void> GraphMailMutations::setRead(QString accessToken, QString messageId, bool read)
{
    GraphMutationRequest request = setReadRequest(_endpoint, messageId, read);
    co_await _apply(std::move(accessToken), std::move(request));
}

QCoro::Task<void> GraphMailMutations::setFlagged(QString accessToken, QString messageId, bool flagged)
{
    GraphMutationRequest request = setFlaggedRequest(_endpoint, messageId, flagged);
    co_await _apply(std::move(accessToken), std::move(request));
}

QCoro::Task<void> GraphMailMutations::permanentDelete(QString accessToken, QString messageId)
{
    GraphMutationRequest request = permanentDeleteRequest(_endpoint, messageId);
    co_await _apply(std::move(accessToken), std::move(request));
}

QCoro::Task<void> GraphMailMutations::createFolder(QString accessToken, QString name)
{
    GraphMutationRequest request = createFolderRequest(_endpoint, name);
    co_await _apply(std::move(accessToken), std::move(request));
}

QCoro::Task<void> GraphMailMutations::renameFolder(QString accessToken, QString folderId, QString newName)
{
    GraphMutationRequest request = renameFolderRequest(_endpoint, folderId, newName);
    co_await _apply(std::move(accessToken), std::move(request));
}

QCoro::Task<void> GraphMailMutations::deleteFolder(QString accessToken, QString folderId)
{
    GraphMutationRequest request = deleteFolderRequest(_endpoint, folderId);
    co_await _apply(std::move(accessToken), std::move(request));
}

} // namespace veltrano::graph
