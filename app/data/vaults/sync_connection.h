#pragma once
// The stored connection to the draft-attachment service. The token is a
// secret: it is never logged or shown.

#include "core/json.h"

#include <QString>

namespace veltrano {

struct SyncConnection {
    QString endpoint;
    QString workspaceId;
    QString deviceId;
    QString token;

    // Reads "endpoint", "workspaceId", "deviceId" and "token", all required
    // texts: a missing or non-text value (or a value that is not an object)
    // fails with TypeError. Other members are ignored.
    static SyncConnection fromJson(const json::Json &object);
};

} // namespace veltrano
