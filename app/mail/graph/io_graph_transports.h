#pragma once
// The network transports of the Graph mail layer, on the shared HTTPS
// helper (core/net/https_request.h: no redirects, identity encoding, a
// deadline per wait, bodies bounded while they are read, a fresh client per
// call closed forcibly). The Graph endpoint and the TLS trust are those of
// ServiceSettings::current() at each call, so the transports hold nothing
// but their time limits.
//
// Before anything is sent: the Graph address rule and the token rule (see
// graph_address.h); GET fails with "invalid_graph_url" / "invalid_token",
// the change and send transports with "invalid_graph_request" (sending also
// needs the exact path /v1.0/me/sendMail).
//
// After that:
//   GET     "response_too_large" past the caller's byte limit, any other
//           failure "network_failure" (a GET changes nothing);
//   change  "mutation_outcome_unknown" for every failure, with a diagnostics
//           event naming the verb, the stage and the failure's kind: the
//           change may have happened, even when the connection never
//           seemed to open;
//   send    "send_outcome_unknown" for every failure.

#include "mail/graph/graph_transports.h"

#include "core/net/https_request.h"
#include "platform/clock.h"

#include <chrono>

namespace veltrano::graph {

// The request headers every GET and change carries besides authorization.
inline constexpr char graphPreferHeader[] = R"(IdType="ImmutableId")";

// The slowest average rate a large Graph exchange may run at (see
// net::HttpsLimits::minBytesPerSecond).
inline constexpr qint64 graphMinBytesPerSecond = 16 * 1024;

// A request to Graph with the bearer token and the trust of
// ServiceSettings::current(). `wait` bounds the connection, the request
// while it leaves and the response head after it, and each body chunk; the
// whole exchange ends within three times `wait` plus the time its bytes need
// at graphMinBytesPerSecond, so a server that trickles cannot hold a call
// open. Callers have checked the address and the token rule.
net::HttpsRequest graphRequest(QByteArray verb, QUrl uri, const QString &accessToken, std::chrono::milliseconds wait);

class IoGraphHttpTransport : public GraphHttpTransport {
public:
    // `wait` as in graphRequest(); the clock dates Retry-After.
    explicit IoGraphHttpTransport(Clock &clock = Clock::system(), std::chrono::milliseconds wait = std::chrono::seconds(25));

    QCoro::Task<GraphHttpResponse> get(QUrl uri, QString accessToken, qint64 maxBytes) override;

private:
    Clock &_clock;
    std::chrono::milliseconds _wait;
};

class IoGraphMutationTransport : public GraphMutationTransport {
public:
    static constexpr qint64 maxPostResponseBytes = 262'144;

    explicit IoGraphMutationTransport(std::chrono::milliseconds wait = std::chrono::seconds(25));

    // PATCH and DELETE return at the response head, with an empty body; POST
    // reads at most 262,144 bytes of body.
    QCoro::Task<GraphHttpResponse> request(GraphMutationMethod method, QUrl uri, QString accessToken,
                                           std::optional<json::Json> body) override;

private:
    std::chrono::milliseconds _wait;
};

class IoGraphSendTransport : public GraphSendTransport {
public:
    // `wait` as in graphRequest(); the response body is drained and dropped.
    explicit IoGraphSendTransport(std::chrono::milliseconds wait = std::chrono::seconds(60));

    QCoro::Task<int> send(QUrl uri, QString accessToken, QByteArray base64Mime) override;

private:
    std::chrono::milliseconds _wait;
};

} // namespace veltrano::graph
