#pragma once
// The work of one IMAP operation: it receives a connected, signed-in
// session and has it to itself until its task completes. It must not keep
// the session beyond that; the gateway disconnects or pools it.

#include "mail/imap/imap_session.h"

#include <QCoroTask>

#include <functional>

namespace veltrano::gateway {

using ImapBody = std::function<QCoro::Task<void>(imap::ImapSession &session)>;

} // namespace veltrano::gateway
