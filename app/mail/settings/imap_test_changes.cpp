/*
 * Pulls pages through the given reader until one reports no more. Each page's validity and last
 * UID become the checkpoint of the next request, and its envelopes are appended to one result. A
 * page is checked against the checkpoint it was asked for before its envelopes are kept. The
 * caller's stop test runs before every fetch and once more after the last page.
 */
#include "mail/settings/imap_test_changes.h"

#include "core/errors.h"
#include "data/gate/sync_operation_failures.h"

namespace veltrano {

namespace {

void checkContinue(const ImapTestCanContinue &canContinue)
{
    if (canContinue && !canContinue())
        throw SyncOperationInterrupted();
}

// Only the first page may bring a validity other than the one requested. Within one validity a
// page may not step back, and a page that claims more must carry records and move the UID forward,
// so the loop cannot repeat one request forever.
bool pageIsSound(const ImapTestChanges &page, std::optional<std::int64_t> requested, std::int64_t afterUid,
                 bool first)
{
    if (page.uidValidity < 1 || page.uidValidity > kMaxImapUid || page.lastUid < 0 || page.lastUid > kMaxImapUid)
        return false;
    if (!first && page.uidValidity != requested)
        return false;
    // With no requested validity this is false, so a first read accepts any last UID.
    const bool sameValidity = page.uidValidity == requested;
    if (sameValidity && page.lastUid < afterUid)
        return false;
    if (page.hasMore && (page.records.isEmpty() || (sameValidity && page.lastUid <= afterUid)))
        return false;
    return true;
}

} // namespace

QCoro::Task<ImapTestChanges> collectImapChanges(ImapTestPageReader fetch, std::optional<std::int64_t> uidValidity,
                                                std::int64_t afterUid, ImapTestCanContinue canContinue)
{
    ImapTestChanges result;
    qint64 characters = 0;
    for (int pages = 0;; ++pages) {
        if (pages >= kMaxImapTestPages)
            throw FormatError(QStringLiteral("Settings history is still changing. Retry the read."));
        checkContinue(canContinue);
        const ImapTestChanges page = co_await fetch(uidValidity, afterUid);
        if (!pageIsSound(page, uidValidity, afterUid, pages == 0))
            throw FormatError(
                QStringLiteral("Settings history changed or its checkpoint did not advance. Retry the read."));
        for (const QString &envelope : page.records) {
            // The total is counted before the limits are tested, so the envelope that crosses it
            // fails the read instead of being kept.
            characters += envelope.size();
            if (envelope.size() > kMaxImapTestEnvelopeChars || result.records.size() >= kMaxImapTestRecords
                || characters > kMaxImapTestHistoryChars)
                throw FormatError(QStringLiteral("Settings history exceeds this development version’s storage "
                                                 "limit. Saved history has been retained."));
            result.records.append(envelope);
        }
        result.uidValidity = page.uidValidity;
        result.lastUid = page.lastUid;
        // The checkpoint moves only after the whole page passed its limits; e.g. a page with
        // validity 7 and last UID 40 makes the next request (7, 40).
        uidValidity = page.uidValidity;
        afterUid = page.lastUid;
        if (!page.hasMore)
            break;
    }
    checkContinue(canContinue);
    co_return result;
}

} // namespace veltrano
