/*
 * Removes chosen UIDs from the selected mailbox. removeUids sends STORE +FLAGS (\Deleted) by UID
 * and then UID EXPUNGE, each wrapped by removalStep so a failure reaches the callback before it
 * propagates. expungeOnlyUids instead checks with onlyTheseMarked before and after marking, and
 * calls a plain EXPUNGE only when no other message carries \Deleted.
 */
#include "mail/imap/uid_removal.h"

#include <algorithm>

namespace veltrano::imap {

namespace {

// One command of the removal; its failure is shown to `failed`, then passes on.
template <typename T>
QCoro::Task<void> removalStep(QCoro::Task<T> command, UidRemovalStep step, const UidRemovalFailed &failed)
{
    std::exception_ptr failure;
    // Exceptions not derived from std::exception pass through without reaching `failed`; the
    // caught one is rethrown as the same object, so its type is kept.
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
    // Awaited before the expunge is created, so a failed STORE throws here and no UID EXPUNGE is
    // sent.
    co_await std::move(storing);
    auto expunging = removalStep(session.uidExpunge(uids), UidRemovalStep::expunge, failed);
    co_await std::move(expunging);
}

QCoro::Task<bool> onlyTheseMarked(ImapSession &session, SequenceSet uids)
{
    SearchCriteria criteria;
    criteria.deleted();
    auto searching = session.search(criteria, true);
    const SearchResult marked = co_await std::move(searching);
    // An empty result is also true: no message is marked at all.
    co_return std::all_of(marked.numbers.cbegin(), marked.numbers.cend(),
                          [&](quint32 uid) { return uids.contains(uid); });
}

QCoro::Task<bool> expungeOnlyUids(ImapSession &session, SequenceSet uids)
{
    auto before = onlyTheseMarked(session, uids);
    if (!co_await std::move(before))
        co_return false;
    StoreRequest request;
    request.flags = QStringList{QStringLiteral("\\Deleted")};
    request.silent = true;
    auto storing = session.store(uids, request, true);
    co_await std::move(storing);
    auto again = onlyTheseMarked(session, uids);
    // Another message gained \Deleted in between, so the flags just set are removed again and
    // nothing is expunged.
    if (!co_await std::move(again)) {
        request.mode = StoreRequest::Mode::Remove;
        auto clearing = session.store(uids, request, true);
        co_await std::move(clearing);
        co_return false;
    }
    auto expunging = session.expunge();
    co_await std::move(expunging);
    co_return true;
}

} // namespace veltrano::imap
