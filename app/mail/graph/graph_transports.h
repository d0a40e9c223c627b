#pragma once
// The three ways a request reaches Graph. Every Graph request of the mail,
// drafts and settings-record layers goes through one of them; the io_*
// classes are the network implementations, tests may put others in their
// place.
//
// A transport refuses any address outside the Graph endpoint and any bad
// token before sending, never follows a redirect, bounds every wait and
// every body it reads, returns a response of any status as a value, and
// turns every failure into a GraphMailException. It never retries.

#include "mail/graph/graph_http_response.h"
#include "mail/graph/graph_mutation_method.h"

#include "core/json.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <optional>

namespace veltrano::graph {

class GraphHttpTransport {
public:
    virtual ~GraphHttpTransport() = default;
    // GET with a bound on the body's bytes ("response_too_large" past it).
    virtual QCoro::Task<GraphHttpResponse> get(QUrl uri, QString accessToken, qint64 maxBytes) = 0;
};

class GraphMutationTransport {
public:
    virtual ~GraphMutationTransport() = default;
    // PATCH, POST or DELETE with an optional JSON object as the body. Every
    // failure after the request was allowed is "mutation_outcome_unknown".
    virtual QCoro::Task<GraphHttpResponse> request(GraphMutationMethod method, QUrl uri, QString accessToken,
                                                   std::optional<json::Json> body) = 0;
};

class GraphSendTransport {
public:
    virtual ~GraphSendTransport() = default;
    // POST of base64 MIME text to /v1.0/me/sendMail; the status. Every
    // failure after the request was allowed is "send_outcome_unknown".
    virtual QCoro::Task<int> send(QUrl uri, QString accessToken, QByteArray base64Mime) = 0;
};

} // namespace veltrano::graph
