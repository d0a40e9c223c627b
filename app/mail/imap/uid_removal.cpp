#include "mail/imap/uid_removal.h"

namespace veltrano::imap {

namespace {

// One command of the removal; its failure is shown to `failed`, then passes on.
template <typename T>
QCoro::Task<void> removalStep(QCoro::Task<T> command, UidRemovalStep step, const UidRemovalFailed &failed)
{
    std::exception_ptr failure;
    try {
        co_await std::move(command);
        co_return;
    } catch (const std::exception &error) {
        if (failed)
            failed(step, error);
        failure = std::current_exception();
    }
    std::rethrow_exception(failure);
}

} // namespace

QCoro::Task<void> removeUids(ImapSession &session, SequenceSet uids, FlagEcho echo, UidRemovalFailed failed)
{
    StoreRequest deleted;
    deleted.flags = QStringList{QStringLiteral("\\Deleted")};
    deleted.silent = echo == FlagEcho::silent;
    auto storing = removalStep(session.store(uids, deleted, true), UidRemovalStep::store, failed);
    co_await std::move(storing);
    auto expunging = removalStep(session.uidExpunge(uids), UidRemovalStep::expunge, failed);
    co_await std::move(expunging);
}

} // namespace veltrano::imap
