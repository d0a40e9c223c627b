#include "mail/graph/io_graph_draft_create_transport.h"

#include "mail/graph/graph_address.h"
#include "mail/graph/graph_draft_api.h"
#include "mail/graph/graph_id.h"
#include "mail/graph/graph_mail_exception.h"
#include "mail/graph/io_graph_transports.h"

#include "core/net/https_request.h"

namespace veltrano::graph {

namespace {

// /v1.0/me/messages or /v1.0/me/mailFolders/<id>/messages, nothing else.
bool isCreatePath(const QStringList &segments)
{
    if (segments.size() < 3 || segments[0] != QLatin1String("v1.0") || segments[1] != QLatin1String("me")
        || segments.last() != QLatin1String("messages"))
        return false;
    return segments.size() == 3
        || (segments.size() == 5 && segments[2] == QLatin1String("mailFolders") && isGraphId(segments[3]));
}

} // namespace

IoGraphDraftCreateTransport::IoGraphDraftCreateTransport(std::chrono::milliseconds wait) : _wait(wait) {}

QCoro::Task<GraphHttpResponse> IoGraphDraftCreateTransport::create(QUrl uri, QString accessToken,
                                                                   QByteArray base64Mime)
{
    // The bearer token rule (not just its length): a control character in
    // the token would otherwise split the authorization header.
    if (!obeysGraphAddressRule(uri, GraphEndpoint::configured()) || !isCreatePath(decodedPathSegments(uri))
        || !isGraphAccessToken(accessToken))
        throw GraphMailException(codes::invalidGraphRequest);

    net::HttpsRequest request = graphRequest("POST", std::move(uri), accessToken, _wait);
    request.headers.append(std::pair<QByteArray, QByteArray>("Prefer", graphPreferHeader));
    request.headers.append(std::pair<QByteArray, QByteArray>("content-type", "text/plain"));
    request.body = std::move(base64Mime);
    request.hasBody = true;
    request.bodyMode = net::HttpsBodyMode::Read;
    request.maxBodyBytes = maxResponseBytes;
    try {
        net::HttpsResponse response = co_await net::sendHttps(std::move(request));
        co_return GraphHttpResponse{response.status, std::move(response.body), std::nullopt};
    } catch (const GraphMailException &) {
        throw;
    } catch (const std::exception &) {
        // Once the request may have left, nobody can say whether Graph
        // created the message.
        throw GraphMailException(draftCodes::draftOutcomeUnknown);
    }
}

} // namespace veltrano::graph
