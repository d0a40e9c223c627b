#pragma once
// The one POST of the drafts layer: a message created from base64 MIME text
// in the Drafts folder or in a given folder.
//
// Before anything is sent the address must obey the Graph address rule and
// have the path /v1.0/me/messages or /v1.0/me/mailFolders/<id>/messages, and
// the token the bearer token rule; else "invalid_graph_request". After that
// every failure, a reply body over 262,144 bytes included, is
// "draft_outcome_unknown": the message may have been created.

#include "mail/graph/graph_http_response.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>

namespace veltrano::graph {

class GraphDraftCreateTransport {
public:
    virtual ~GraphDraftCreateTransport() = default;
    // The status and the body; never a Retry-After.
    virtual QCoro::Task<GraphHttpResponse> create(QUrl uri, QString accessToken, QByteArray base64Mime) = 0;
};

class IoGraphDraftCreateTransport : public GraphDraftCreateTransport {
public:
    static constexpr qint64 maxResponseBytes = 262'144;

    // `wait` as in graphRequest() (io_graph_transports.h).
    explicit IoGraphDraftCreateTransport(std::chrono::milliseconds wait = std::chrono::seconds(60));

    QCoro::Task<GraphHttpResponse> create(QUrl uri, QString accessToken, QByteArray base64Mime) override;

private:
    std::chrono::milliseconds _wait;
};

} // namespace veltrano::graph
