/*
 * Lets concurrent reads of one key share a single running download. The first reader registers an
 * entry tagged with a serial and holding a shared outcome. It then runs the download and settles
 * that outcome with the value or the failure. Readers that arrive in the meantime await the same
 * outcome.
 */
#include "mail/gateway/shared_body_reads.h"

#include <optional>

namespace veltrano::gateway {

QCoro::Task<MailItem> SharedBodyReads::read(QString key, Download download)
{
    if (const auto running = _running.constFind(key); running != _running.cend()) {
        // The outcome is copied out before awaiting, because the hash entry is erased once the
        // download ends.
        const async::SharedOutcome<MailItem> outcome = running->outcome;
        co_return co_await outcome;
    }
    const quint64 serial = ++_serial;
    async::SharedOutcome<MailItem> outcome;
    _running.insert(key, Running{serial, outcome});

    std::optional<MailItem> result;
    std::exception_ptr failure;
    try {
        auto downloading = download();
        result.emplace(co_await std::move(downloading));
    } catch (...) {
        failure = std::current_exception();
    }
    // Only this download's own entry goes.
    if (const auto entry = _running.constFind(key); entry != _running.cend() && entry->serial == serial)
        _running.erase(entry);
    if (failure) {
        outcome.setFailure(failure);
        std::rethrow_exception(failure);
    }
    outcome.setValue(*result);
    co_return std::move(*result);
}

} // namespace veltrano::gateway
