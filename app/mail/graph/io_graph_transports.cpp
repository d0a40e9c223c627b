/*
 * Builds the network transports for Graph GET, change and send calls on the shared HTTPS helper.
 * Each method checks the address and token, builds its request through graphRequest, and adds its
 * own headers, body and read mode. It then awaits sendHttps once and maps any exception to the
 * code for its kind of call; only the change transport also records a diagnostics event. The
 * transports keep their waits, and the GET one a clock reference, so calls share no state.
 */
#include "mail/graph/io_graph_transports.h"

#include "mail/graph/graph_address.h"
#include "mail/graph/graph_mail_exception.h"
#include "mail/graph/graph_retry_after.h"

#include "core/net/https_request.h"
#include "core/service_settings.h"
#include "diagnostics/diagnostic_log.h"

namespace veltrano::graph {

namespace {

using std::chrono::milliseconds;

// The address and token checks that the change and send transports share.
bool allowed(const QUrl &uri, const QString &accessToken)
{
    return obeysGraphAddressRule(uri, GraphEndpoint::configured()) && isGraphAccessToken(accessToken);
}

// How far a change got when it failed, in the words of its diagnostics:
// "open" (connecting), "close" (sending the request and waiting for the
// response head), "response" (reading the body). Setting the headers
// ("headers") cannot fail here: it happens in memory before the request
// leaves.
QString stageName(net::NetStage stage)
{
    switch (stage) {
    case net::NetStage::Connect:
    case net::NetStage::Greeting:
    case net::NetStage::Tls:
    case net::NetStage::SignIn: return QStringLiteral("open");
    case net::NetStage::Write:
    case net::NetStage::Command: return QStringLiteral("close");
    case net::NetStage::Read: return QStringLiteral("response");
    }
    // Reached only for a stage value outside the listed cases.
    return QStringLiteral("open");
}

// Never returns, so each catch block in the change transport ends the coroutine by throwing.
[[noreturn]] void outcomeUnknown(const QString &event, const QString &failureType)
{
    DiagnosticLog::record(event, DiagnosticFields{.failureType = failureType});
    throw GraphMailException(codes::mutationOutcomeUnknown);
}

} // namespace

net::HttpsRequest graphRequest(QByteArray verb, QUrl uri, const QString &accessToken, std::chrono::milliseconds wait)
{
    net::HttpsRequest request;
    request.verb = std::move(verb);
    request.url = std::move(uri);
    // Assigning the whole list makes authorization the first header; callers append theirs after
    // it.
    request.headers = {{"authorization", "Bearer " + accessToken.toLatin1()}};
    request.limits = net::HttpsLimits{wait, wait, wait, std::nullopt};
    // Read at each call, so changed trust settings apply to the next request.
    request.tls = ServiceSettings::current().tls;
    return request;
}

IoGraphHttpTransport::IoGraphHttpTransport(Clock &clock, milliseconds wait) : _clock(clock), _wait(wait) {}

QCoro::Task<GraphHttpResponse> IoGraphHttpTransport::get(QUrl uri, QString accessToken, qint64 maxBytes)
{
    // The address is checked before the token, so when both are wrong the address failure is the
    // one reported.
    requireGraphUri(uri, GraphEndpoint::configured());
    if (!isGraphAccessToken(accessToken))
        throw GraphMailException(codes::invalidToken);

    net::HttpsRequest request = graphRequest("GET", std::move(uri), accessToken, _wait);
    request.headers.append(std::pair<QByteArray, QByteArray>("Prefer", graphPreferHeader));
    request.maxBodyBytes = maxBytes;
    // Declared outside the try so the response outlives it and reaches co_return.
    net::HttpsResponse response;
    try {
        response = co_await net::sendHttps(std::move(request));
    } catch (const net::HttpsBodyTooLarge &) {
        throw GraphMailException(codes::responseTooLarge);
    } catch (const std::exception &) {
        throw GraphMailException(codes::networkFailure);
    }
    // The injected clock dates an HTTP-date Retry-After, so a test clock can fix the computed
    // wait.
    co_return GraphHttpResponse{response.status, std::move(response.body),
                                retryAfterDelay(response.header("retry-after"), _clock.now())};
}

IoGraphMutationTransport::IoGraphMutationTransport(milliseconds wait) : _wait(wait) {}

QCoro::Task<GraphHttpResponse> IoGraphMutationTransport::request(GraphMutationMethod method, QUrl uri,
                                                                 QString accessToken, std::optional<json::Json> body)
{
    if (!allowed(uri, accessToken))
        throw GraphMailException(codes::invalidGraphRequest);

    const bool post = method == GraphMutationMethod::Post;
    net::HttpsRequest request = graphRequest(graphMutationVerb(method), std::move(uri), accessToken, _wait);
    request.headers.append(std::pair<QByteArray, QByteArray>("Prefer", graphPreferHeader));
    if (body) {
        request.headers.append(std::pair<QByteArray, QByteArray>("content-type", "application/json"));
        request.body = json::dump(*body);
    }
    // Without JSON the helper still sends an empty body (content-length 0,
    // which a POST needs), so the change cannot be re-sent behind our back.
    request.hasBody = body.has_value();
    // PATCH and DELETE skip the body and end at the response head; only POST reads one, up to
    // maxPostResponseBytes.
    request.bodyMode = post ? net::HttpsBodyMode::Read : net::HttpsBodyMode::Skip;
    request.maxBodyBytes = maxPostResponseBytes;

    // Computed before sending because the catch blocks put it in the failure type. For example, a
    // NetError in the TLS stage records the verb name, then _open_, then the kind.
    const QString name = graphMutationName(method);
    net::HttpsResponse response;
    try {
        response = co_await net::sendHttps(std::move(request));
    } catch (const net::HttpsBodyTooLarge &tooLarge) {
        // Only a POST reads a body, so this failure type is post_ followed by the status of the
        // too-large reply.
        outcomeUnknown(QStringLiteral("graph_mutation_response_too_large"),
                       QStringLiteral("post_%1").arg(tooLarge.status()));
    } catch (const net::NetError &failure) {
        outcomeUnknown(QStringLiteral("graph_mutation_transport_failure"),
                       QStringLiteral("%1_%2_%3")
                           .arg(name, stageName(failure.stage()), net::netErrorKindEventName(failure.kind())));
    } catch (const std::exception &) {
        outcomeUnknown(QStringLiteral("graph_mutation_transport_failure"), name + QStringLiteral("_open_failure"));
    }
    // Reached only on success, since every catch throws; non-POST calls return an empty body
    // whatever arrived.
    co_return GraphHttpResponse{response.status, post ? std::move(response.body) : QByteArray(), std::nullopt};
}

IoGraphSendTransport::IoGraphSendTransport(milliseconds wait) : _wait(wait) {}

QCoro::Task<int> IoGraphSendTransport::send(QUrl uri, QString accessToken, QByteArray base64Mime)
{
    // The path is compared exactly and in encoded form, so a trailing slash or a percent-encoded
    // variant is refused before sending.
    if (!allowed(uri, accessToken) || uri.path(QUrl::FullyEncoded) != QLatin1String("/v1.0/me/sendMail"))
        throw GraphMailException(codes::invalidGraphRequest);

    net::HttpsRequest request = graphRequest("POST", std::move(uri), accessToken, _wait);
    request.headers.append(std::pair<QByteArray, QByteArray>("content-type", "text/plain"));
    request.body = std::move(base64Mime);
    request.hasBody = true;
    // The body is drained and dropped; the whole exchange is bounded too, so
    // a server that trickles an endless body cannot hold the send open.
    request.bodyMode = net::HttpsBodyMode::Discard;
    // Overrides the total limit set by graphRequest: with the default 60-second wait, the whole
    // send must finish within 180 seconds.
    request.limits.total = 3 * _wait;
    try {
        const net::HttpsResponse response = co_await net::sendHttps(std::move(request));
        co_return response.status;
    } catch (const std::exception &) {
        // Any exception becomes send_outcome_unknown, because the message may already have been
        // sent.
        throw GraphMailException(codes::sendOutcomeUnknown);
    }
}

} // namespace veltrano::graph
