#pragma once
// An IMAP operation on a session of its own: the account is resolved and
// validated (failures pass unchanged, nothing connected), a session is
// opened through the login policy, the body runs within the operation
// limit (the time to connect is not part of it), and the session is always
// disconnected by dropping the connection (no LOGOUT) before the result or
// the failure is passed on. Failures leave the operation's event and are
// mapped (imap_operation_failure.h).

#include "mail/gateway/gateway_context.h"
#include "mail/gateway/imap_body.h"
#include "mail/gateway/imap_connector.h"

#include <optional>

namespace veltrano::gateway {

QCoro::Task<void> runOneShotImap(const GatewayContext &context, const ImapConnector &connector, ClientAccount account,
                                 ImapBody body, std::optional<QString> operation);

} // namespace veltrano::gateway
