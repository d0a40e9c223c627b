#pragma once
// Hands one complete MIME message to Graph for sending: POST of its base64
// text to /v1.0/me/sendMail through the send transport; 202 is success,
// any other status "http_<status>". After "send_outcome_unknown" the message
// may or may not have gone out, so nothing is retried.

#include "mail/graph/graph_address.h"
#include "mail/graph/graph_transports.h"

#include <QCoroTask>
#include <QString>

#include <memory>

namespace veltrano::graph {

class GraphMailSender {
public:
    explicit GraphMailSender(std::shared_ptr<GraphSendTransport> transport);

    // "invalid_mime" before sending when the text is empty or over
    // 15,728,640 UTF-8 bytes.
    QCoro::Task<void> sendMime(QString accessToken, QString mime);

private:
    std::shared_ptr<GraphSendTransport> _transport;
};

} // namespace veltrano::graph
