#pragma once
// Bounds one piece of work on an IMAP session by a time limit. When the
// limit passes first, the session's connection is dropped, so the work fails
// at its next wait on the connection (resumed from the event loop), and the
// work ends with a time-out of the given stage. The work is always awaited
// to its end, so whatever it refers to stays valid: a limit never leaves
// work running behind its caller.
//
// The limit runs on a real timer: it guards real I/O, which an injected
// clock could not advance (core/async/signal_race.h says the same).

#include "core/net/socket_failure.h"
#include "mail/imap/imap_session.h"

#include <QCoroTask>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>

namespace veltrano::gateway {

// `work` is already running on `session`. Work that still succeeds after
// the limit passed (its answer was already on its way) keeps its result.
template <typename T>
QCoro::Task<T> finishWithin(std::chrono::milliseconds limit, net::NetStage stage,
                            std::shared_ptr<imap::ImapSession> session, QCoro::Task<T> work)
{
    bool expired = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [&expired, &session] {
        expired = true;
        session->disconnect();
    });
    timer.start(limit);
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(work);
        } else {
            co_return co_await std::move(work);
        }
    } catch (...) {
        if (expired)
            throw net::timeoutFailure(stage);
        throw;
    }
}

} // namespace veltrano::gateway
