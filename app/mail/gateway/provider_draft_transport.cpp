/*
 * Finds the provider's Drafts folder and places one prepared draft revision there without creating
 * a duplicate. inspectTarget resolves the folder, over IMAP by LIST and SELECT and over Graph by
 * the well-known folder id, and upload later checks that this target still holds before it writes.
 * Both upload paths work the same way: search for copies of the revision, compare each one with
 * the upload, write only when none exist, then search again and report the verified UIDs in a
 * ProviderDraftReceipt. A mismatch, an oversize copy or an unconfirmed write ends in a MailFailure
 * rather than a second write.
 */
#include "mail/gateway/provider_draft_transport.h"

#include "diagnostics/diagnostic_log.h"
#include "domain/mail_failure.h"
#include "domain/mailbox_roles.h"
#include "mail/drafts/graph_draft_envelope.h"
#include "mail/drafts/provider_draft_message.h"
#include "mail/gateway/mail_gateway.h"
#include "mail/gateway/mail_provider.h"
#include "mail/gateway/provider_draft_download.h"
#include "mail/gateway/search_uids.h"

namespace veltrano::gateway {

namespace {

// Every refusal in this file is thrown through here, so each one carries only the sentence shown
// to the user.
[[noreturn]] void refuse(const char *sentence) { throw MailFailure(QString::fromUtf8(sentence)); }

// Compared with inferMailboxRole's answer, to recognise a folder by its name when no folder
// carries the \Drafts flag.
const QString draftsRole = QStringLiteral("drafts");

// The one folder the drafts of this mailbox live in (RFC 6154 \Drafts first).
const imap::ListResponse &chooseDraftsFolder(const QList<imap::ListResponse> &folders, const ClientAccount &account)
{
    // These hold pointers into `folders`, so the returned reference lives only as long as the
    // caller's list; inspectTarget copies the path out at once.
    QList<const imap::ListResponse *> eligible, flagged, named;
    for (const imap::ListResponse &folder : folders) {
        // A \Noselect folder can't be selected, so it is never a candidate, even when it is
        // flagged \Drafts.
        if (folder.hasAttribute(u"\\Noselect"))
            continue;
        eligible << &folder;
        if (folder.hasAttribute(u"\\Drafts"))
            flagged << &folder;
        if (inferMailboxRole(folder.name(), folder.path) == draftsRole)
            named << &folder;
    }
    // Flags win outright: if one folder is flagged \Drafts and another is only named Drafts, the
    // flagged one is chosen. Names count only when no folder is flagged.
    const QList<const imap::ListResponse *> &candidates = flagged.isEmpty() ? named : flagged;
    // Exactly one candidate is required. For example, two flagged folders are logged as
    // folder_ambiguous and refused, and zero candidates are logged as folder_missing.
    if (candidates.size() != 1) {
        DiagnosticLog::record(QStringLiteral("imap_draft_target_unavailable"),
                              {.providerHost = account.imapHost(),
                               .failureType = candidates.isEmpty() ? QStringLiteral("folder_missing")
                                                                   : QStringLiteral("folder_ambiguous")});
        refuse("Choose one existing Drafts folder for this mailbox.");
    }
    return *candidates.front();
}

// The one record of `uid` a UID FETCH gave, or null.
const imap::FetchRecord *onlyRecord(const QList<imap::FetchRecord> &records, quint32 uid)
{
    // An empty reply, a reply with several records, or a record for another UID all give null,
    // which callers treat as unverifiable.
    return records.size() == 1 && records.front().uid == uid ? &records.front() : nullptr;
}

} // namespace

QCoro::Task<ProviderDraftTarget> ProviderDraftTransport::inspectTarget(ClientAccount account)
{
    // Graph gives no UIDVALIDITY, so the target holds the well-known folder id with the constant
    // 1, which _uploadGraph requires.
    if (isGraph(account)) {
        auto reading = _gateway.graphRead(account, [this](QString token) -> QCoro::Task<QString> {
            auto asking = _graph.api.wellKnownFolderId(std::move(token), QStringLiteral("drafts"));
            co_return co_await std::move(asking);
        });
        const QString folder = co_await std::move(reading);
        co_return ProviderDraftTarget(account.draftMailbox(), folder, 1);
    }
    auto running = _gateway.imap(
        account,
        [account](imap::ImapSession &session) -> QCoro::Task<ProviderDraftTarget> {
            // Every folder is listed so the choice sees all \Drafts flags; the chosen folder is
            // then selected only to read its UIDVALIDITY.
            auto listing = session.list(QString(), QStringLiteral("*"));
            const QList<imap::ListResponse> folders = co_await std::move(listing);
            const QString path = chooseDraftsFolder(folders, account).path;
            auto selecting = session.select(path);
            const imap::SelectedMailbox selected = co_await std::move(selecting);
            // No UIDVALIDITY gives 0, which the target refuses.
            co_return ProviderDraftTarget(account.draftMailbox(), path, selected.uidValidity.value_or(0));
        },
        QStringLiteral("draft_target"));
    co_return co_await std::move(running);
}

QCoro::Task<ProviderDraftReceipt> ProviderDraftTransport::upload(ClientAccount account, ProviderDraftTarget target,
                                                                 ProviderDraftUpload upload)
{
    // This is checked before any connection is made, so a target inspected for one mailbox never
    // receives another mailbox's draft.
    if (account.draftMailbox() != target.mailbox() || upload.mailbox() != target.mailbox())
        refuse("The draft and destination must belong to this mailbox.");
    if (isGraph(account)) {
        auto running = _gateway.graphRead(account, [&](QString token) {
            return _uploadGraph(std::move(token), account, target, upload);
        });
        co_return co_await std::move(running);
    }
    // A one-shot session: the upload does not queue behind pooled reads.
    auto running = _gateway.imap(account, [&](imap::ImapSession &session) { return _uploadImap(session, target, upload); });
    co_return co_await std::move(running);
}

QCoro::Task<ProviderDraftReceipt> ProviderDraftTransport::_uploadImap(imap::ImapSession &session,
                                                                      const ProviderDraftTarget &target,
                                                                      const ProviderDraftUpload &upload)
{
    // Selecting opens the folder for SEARCH and FETCH and also returns the current UIDVALIDITY,
    // which is compared with the value inspectTarget recorded.
    auto selecting = session.select(target.folder());
    const imap::SelectedMailbox selected = co_await std::move(selecting);
    // A recreated folder is refused before anything could be written.
    if (!selected.uidValidity || qint64(*selected.uidValidity) != target.uidValidity())
        refuse("The Drafts folder changed. Reconcile saved uploads before continuing.");
    // Searching first makes a repeat call idempotent: if an earlier APPEND was stored but its
    // reply was lost, that copy is found and reported instead of appended again.
    auto finding = _findImap(session, upload);
    QList<std::int64_t> uids = co_await std::move(finding);
    if (uids.isEmpty()) {
        // Any exception from APPEND becomes this refusal, because at that point the message may or
        // may not be stored.
        try {
            auto appending = session.append(target.folder(), upload.message().toUtf8(),
                                            {QStringLiteral("\\Draft"), QStringLiteral("\\Seen")});
            co_await std::move(appending);
        } catch (...) {
            // Stored or not, the next upload of this revision finds out.
            refuse("Draft upload was not confirmed. Its saved revision must be checked before retrying.");
        }
        // The receipt reports only what this second search verifies, never the APPEND reply.
        auto findingAgain = _findImap(session, upload);
        uids = co_await std::move(findingAgain);
        if (uids.isEmpty())
            refuse("The uploaded draft is not visible yet. Keep its saved upload for reconciliation.");
    }
    co_return ProviderDraftReceipt{target, uids};
}

QCoro::Task<QList<std::int64_t>> ProviderDraftTransport::_findImap(imap::ImapSession &session,
                                                             const ProviderDraftUpload &upload)
{
    // Copies are matched by the revision header the upload carries, so only messages of this exact
    // revision are hits.
    imap::SearchCriteria criteria;
    criteria.header(QByteArray(draftheader::revision.data(), draftheader::revision.size()), upload.revision());
    auto searching = session.search(criteria, true);
    const imap::SearchResult found = co_await std::move(searching);
    // No hits means there is no copy, which lets _uploadImap append.
    if (found.numbers.isEmpty())
        co_return QList<std::int64_t>();
    // At most maxCopies (10) UIDs are taken. More hits set `truncated` and refuse the upload
    // instead of verifying only part of the set.
    const UidSearch matches = searchUids(found.text(), 0, false, maxCopies);
    if (matches.truncated)
        refuse("Too many copies of this draft revision. Review the Drafts folder.");
    QList<std::int64_t> uids;
    // Each copy costs two round trips, size first and then body, so ten copies mean twenty FETCH
    // commands.
    for (const quint32 uid : matches.uids) {
        // The size first, so no body over the limit is downloaded.
        imap::FetchRequest sizeRequest;
        sizeRequest.uid = true;
        sizeRequest.rfc822Size = true;
        auto sizing = session.fetch(imap::SequenceSet::single(uid), sizeRequest, true);
        const QList<imap::FetchRecord> sized = co_await std::move(sizing);
        const imap::FetchRecord *size = onlyRecord(sized, uid);
        // A missing, negative or too-large size refuses. For example, a 20 MiB copy exceeds
        // maxCopyBytes (16 MiB) and stops the upload before its body is fetched.
        if (!size || !size->rfc822Size || *size->rfc822Size < 0 || *size->rfc822Size > maxCopyBytes)
            refuse("The saved draft cannot be verified within the download limit.");

        imap::FetchRequest bodyRequest;
        bodyRequest.uid = true;
        // An empty section name asks for the whole message.
        bodyRequest.section(QByteArray());
        auto fetching = session.fetch(imap::SequenceSet::single(uid), bodyRequest, true);
        const QList<imap::FetchRecord> fetched = co_await std::move(fetching);
        const imap::FetchRecord *record = onlyRecord(fetched, uid);
        const imap::FetchSection *body = record ? record->section("") : nullptr;
        bool same = false;
        if (body && body->bytes) {
            try {
                // The stored message is parsed and compared with the upload; a parse failure
                // counts as different.
                same = upload.matches(ProviderDraftMessage::parse(*body->bytes, qint64(uid)));
            } catch (const FormatError &) {
                same = false; // not a message we can read is not this upload
            }
        }
        // A differing copy causes a refusal instead of being skipped, so no second version is
        // appended beside it and nothing is removed.
        if (!same)
            refuse("The saved draft differs from this upload. Both copies have been retained.");
        uids << std::int64_t(uid);
    }
    co_return uids;
}

QCoro::Task<ProviderDraftReceipt> ProviderDraftTransport::_uploadGraph(QString token, const ClientAccount &account,
                                                                       const ProviderDraftTarget &target,
                                                                       const ProviderDraftUpload &upload)
{
    const QString destinationChanged = QStringLiteral("The Microsoft Drafts destination changed. Reconcile the saved upload.");
    // Graph targets are built by inspectTarget with UIDVALIDITY 1; any other value is refused
    // before any traffic.
    if (target.uidValidity() != 1)
        throw MailFailure(destinationChanged);
    // The well-known folder id is requested again. If Drafts now resolves to a different id, the
    // target is stale and nothing is written.
    auto asking = _graph.api.wellKnownFolderId(token, QStringLiteral("drafts"));
    const QString folder = co_await std::move(asking);
    if (folder != target.folder())
        throw MailFailure(destinationChanged);
    auto finding = _findGraph(token, folder, upload);
    QList<std::int64_t> uids = co_await std::move(finding);
    if (uids.isEmpty()) {
        // The upload is wrapped with the account's address into the MIME snapshot that Graph
        // stores.
        const QString snapshot = GraphDraftEnvelope::wrap(upload, account.email());
        // Without a folder Graph files the new message in Drafts; its id is
        // not needed, the listing below is what counts.
        auto creating = _graph.drafts.createMime(token, snapshot);
        co_await std::move(creating);
        // As with IMAP, this listing decides the outcome. An earlier creation whose answer was
        // lost is found by the first search and not repeated.
        auto findingAgain = _findGraph(token, folder, upload);
        uids = co_await std::move(findingAgain);
        if (uids.isEmpty())
            refuse("The Microsoft draft is not visible yet. Its saved upload was retained.");
    }
    co_return ProviderDraftReceipt{target, uids};
}

QCoro::Task<QList<std::int64_t>> ProviderDraftTransport::_findGraph(const QString &token, const QString &folder,
                                                              const ProviderDraftUpload &upload)
{
    // Copies are matched by the revision each listed record reports, so no body is downloaded for
    // drafts of other revisions.
    auto listing = _graph.drafts.records(token, folder);
    const QList<graph::GraphDraftRecord> records = co_await std::move(listing);
    QList<const graph::GraphDraftRecord *> copies;
    for (const graph::GraphDraftRecord &record : records) {
        if (record.revision == upload.revision())
            copies << &record;
    }
    // Unlike IMAP, the whole list is counted before any download; eleven copies refuse at once.
    if (copies.size() > maxCopies)
        refuse("Too many copies of this draft revision.");
    // Encoded once and compared as text with each downloaded snapshot's own encoding.
    const QString expected = upload.encode();
    QList<std::int64_t> uids;
    for (const graph::GraphDraftRecord *copy : copies) {
        auto downloading = ProviderDraftDownload::readGraphSnapshot(_graph, token, copy->id);
        const ProviderDraftUpload stored = co_await std::move(downloading);
        if (stored.encode() != expected)
            refuse("The Microsoft draft differs from this upload. Both copies were retained.");
        // The receipt reports each record's uid, not its Graph message id.
        uids << std::int64_t(copy->uid);
    }
    co_return uids;
}

} // namespace veltrano::gateway
