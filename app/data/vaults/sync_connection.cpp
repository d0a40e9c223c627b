/*
 * Builds a SyncConnection by reading four required text members from a JSON object, in field
 * order.
 */
#include "data/vaults/sync_connection.h"

namespace veltrano {

SyncConnection SyncConnection::fromJson(const json::Json &object)
{
    return {json::requiredString(object, "endpoint"), json::requiredString(object, "workspaceId"),
            json::requiredString(object, "deviceId"), json::requiredString(object, "token")};
}

} // namespace veltrano
