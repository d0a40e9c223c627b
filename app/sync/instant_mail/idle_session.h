#pragma once
// One IMAP IDLE connection (RFC 2177) of the instant-mail watcher, separate
// from the gateway's session pool: it signs in, selects the inbox, enters
// IDLE and turns what the server reports into two signals. A session is used
// for one attempt and never again after close().

#include "domain/client_account.h"

#include <QCoroTask>

#include <functional>
#include <memory>

namespace veltrano::instant_mail {

enum class IdleSignal {
    arrived,      // the inbox's message count grew
    disconnected, // the connection was lost or IDLE ended
};

class IdleSession {
public:
    virtual ~IdleSession() = default;
    // Connects, signs in (through the shared login policy), learns the
    // capabilities and selects INBOX.
    virtual QCoro::Task<void> connect(ClientAccount account) = 0;
    virtual bool supportsIdle() const = 0;
    // Receives every signal from startIdle() on, from the event loop; an
    // empty handler stops delivery.
    virtual void setSignalHandler(std::function<void(IdleSignal)> handler) = 0;
    virtual QCoro::Task<void> startIdle() = 0;
    // Ends IDLE and disconnects, ignoring failures; later calls do nothing.
    virtual QCoro::Task<void> close() = 0;
};

using IdleSessionFactory = std::function<std::shared_ptr<IdleSession>()>;

} // namespace veltrano::instant_mail
