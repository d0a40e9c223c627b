#pragma once
// One page of sealed settings records read from the mailbox, and the reader
// that pulls every page after a checkpoint within fixed bounds.
//
// A checkpoint is the folder's UIDVALIDITY (RFC 3501 section 2.3.1.1) and
// the highest UID read so far. Pages must move it forward within one
// validity; a first page of another validity (the folder was recreated)
// starts again at whatever the mailbox reports.

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

namespace veltrano {

struct ImapTestChanges {
    QStringList records; // envelope texts, oldest first
    std::int64_t uidValidity = 0;
    std::int64_t lastUid = 0;
    bool hasMore = false;
};

// Reads the page after `afterUid`; no validity before the first read.
using ImapTestPageReader =
    std::function<QCoro::Task<ImapTestChanges>(std::optional<std::int64_t> uidValidity, std::int64_t afterUid)>;
// False when the caller wants the work to stop (SyncOperationInterrupted).
using ImapTestCanContinue = std::function<bool()>;

inline constexpr int kMaxImapTestPages = 128;
inline constexpr int kMaxImapTestRecords = 4096;
inline constexpr int kMaxImapTestEnvelopeChars = 8192;
inline constexpr qint64 kMaxImapTestHistoryChars = 4194304;
inline constexpr std::int64_t kMaxImapUid = 4294967295;

// Every envelope after the checkpoint, with the new checkpoint and hasMore
// false. Fails on more than 128 pages, a page that breaks the checkpoint
// rules, or a history beyond 4,096 envelopes, 8,192 characters each or
// 4 MiB in all.
QCoro::Task<ImapTestChanges> collectImapChanges(ImapTestPageReader fetch, std::optional<std::int64_t> uidValidity,
                                                std::int64_t afterUid, ImapTestCanContinue canContinue = {});

} // namespace veltrano
