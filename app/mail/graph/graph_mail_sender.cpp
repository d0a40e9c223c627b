/*
 * sendMime builds the sendMail body from the MIME text, posts it to the configured endpoint's
 * sendMail address through the shared send transport, and accepts only status 202.
 */
#include "mail/graph/graph_mail_sender.h"

#include "mail/graph/graph_mail_exception.h"
#include "mail/graph/graph_mutation_requests.h"

namespace veltrano::graph {

GraphMailSender::GraphMailSender(std::shared_ptr<GraphSendTransport> transport)
    : _transport(std::move(transport))
{
}

QCoro::Task<void> GraphMailSender::sendMime(QString accessToken, QString mime)
{
    QByteArray body = sendMailBody(mime);
    const int status = co_await _transport->send(sendMailUri(GraphEndpoint::configured()), std::move(accessToken), std::move(body));
    // Any other status, 200 included, throws "http_<status>".
    if (status != 202)
        throw GraphMailException::unexpectedStatus(status);
}

} // namespace veltrano::graph
