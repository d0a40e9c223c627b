#pragma once
// One Graph exchange as a value: whatever the status, the transports return
// it and the caller decides which status is its success.

#include <QByteArray>

#include <chrono>
#include <optional>

namespace veltrano::graph {

struct GraphHttpResponse {
    int status = 0;
    // The whole body for a GET and for a POST of the change transport; empty
    // for PATCH and DELETE, whose bodies are never read.
    QByteArray body;
    // The delay a "retry-after" header announced (GET transport only).
    std::optional<std::chrono::milliseconds> retryAfter;
};

} // namespace veltrano::graph
