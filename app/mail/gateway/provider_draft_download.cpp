/*
 * Downloads the current head of a provider draft after checking that the index belongs to the
 * account's mailbox and leaves exactly one head. Over IMAP, each copy the index lists for the
 * head's revision is read on one session by readCopy. readCopy selects with a UIDVALIDITY check,
 * fetches the size and then the body, decodes strict UTF-8, unwraps the envelope and compares
 * identities. Over Graph, _downloadGraph checks the Drafts folder id, matches each copy's uid to
 * exactly one draft record and reads that record's MIME snapshot. On both paths each copy must
 * agree with the one before it, and the last copy is restored into draft contents.
 */
#include "mail/gateway/provider_draft_download.h"

#include "core/encoding.h"
#include "core/json.h"
#include "domain/mail_failure.h"
#include "mail/drafts/graph_draft_envelope.h"
#include "mail/drafts/provider_draft_deletion_envelope.h"
#include "mail/drafts/provider_draft_mime.h"
#include "mail/gateway/mail_gateway.h"
#include "mail/gateway/mail_provider.h"
#include "mail/gateway/provider_draft_history.h"

namespace veltrano::gateway {

namespace {

// Marked noreturn so it can end a function that would otherwise need to return a value, as in
// restoredCopy's catch.
[[noreturn]] void refuse(const char *sentence) { throw MailFailure(QString::fromUtf8(sentence)); }

// A copy whose text was read whole under this draft's markers but does not
// restore as the draft they describe was written by another program, not
// damaged on the way.
ProviderDraftContents restoredCopy(const ProviderDraftUpload &upload)
{
    // Only a FormatError is turned into the user sentence; other exceptions from restore pass
    // through unchanged.
    try {
        return ProviderDraftMime::restore(upload);
    } catch (const FormatError &) {
        refuse("Another program changed a saved copy of this draft.");
    }
}

// A missing clock encodes as empty text, so two missing clocks compare equal.
QString clockText(const std::optional<DraftClock> &clock) { return clock ? clock->encode() : QString(); }

// The upload JSON of a Drafts-folder copy: the revision's markers around
// the message text; decoding proves that the message carries them.
ProviderDraftUpload uploadOf(const ProviderDraftTarget &target, const ProviderDraftRevision &revision,
                             const QString &message)
{
    json::Json object = json::Json::object();
    // Version 2 with the encoded clock when the revision has one, version 1 without a clock field
    // otherwise.
    object["v"] = revision.clock() ? 2 : 1;
    if (revision.clock())
        object["clock"] = json::fromQString(revision.clock()->encode());
    object["mailbox"] = json::fromQString(target.mailbox().encode());
    object["draftId"] = json::fromQString(revision.draftId());
    json::Json parents = json::Json::array();
    // The parents keep the index's order, which readCopy later compares joined with commas.
    for (const QString &parent : revision.parents())
        parents.push_back(json::fromQString(parent));
    object["parents"] = parents;
    object["revision"] = json::fromQString(revision.revision());
    object["message"] = json::fromQString(message);
    return ProviderDraftUpload::decode(json::dumpText(object));
}

} // namespace

QCoro::Task<ProviderDraftContents> ProviderDraftDownload::downloadHead(ClientAccount account, ProviderDraftIndex index,
                                                                       QString draftId, std::optional<QString> revision)
{
    // heads stays empty when the index has no entry for draftId, and the size check below then
    // refuses.
    QList<ProviderDraftRevision> heads;
    if (const QList<ProviderDraftRevision> *found = index.headsOf(draftId))
        heads = *found;
    // With a revision given, every other head is dropped. A revision that is not among the heads
    // leaves none.
    if (revision)
        heads.removeIf([&](const ProviderDraftRevision &head) { return head.revision() != *revision; });
    // Nothing has been sent yet. For example, two heads and no revision give a size of 2 and are
    // refused here.
    if (account.draftMailbox() != index.target().mailbox() || heads.size() != 1)
        refuse("Choose one current draft version from this mailbox.");
    const ProviderDraftRevision head = heads.front();

    if (isGraph(account)) {
        auto reading = _gateway.graphRead(account, [&](QString token) {
            return _downloadGraph(std::move(token), account, index, head);
        });
        co_return co_await std::move(reading);
    }
    // Copied into a value because the IMAP lambda captures copies and head by value, independent
    // of index.
    QList<ProviderDraftCopy> copies;
    if (const QList<ProviderDraftCopy> *found = index.copiesOf(head.revision()))
        copies = *found;
    auto running = _gateway.imap(
        account,
        [copies, head](imap::ImapSession &session) -> QCoro::Task<ProviderDraftContents> {
            std::optional<ProviderDraftUpload> last;
            for (const ProviderDraftCopy &copy : copies) {
                auto reading = readCopy(session, copy, head);
                ProviderDraftUpload upload = co_await std::move(reading);
                // Each copy's message text must equal the previous copy's, so any two differing
                // texts refuse the download.
                if (last && last->message() != upload.message())
                    refuse("Copies of this draft revision differ. Keep them for reconciliation.");
                last = std::move(upload);
            }
            // A revision with no listed copies yields no upload and is refused like a missing
            // head.
            if (!last)
                refuse("Choose one current draft version from this mailbox.");
            co_return restoredCopy(*last);
        },
        QStringLiteral("draft_body"));
    co_return co_await std::move(running);
}

QCoro::Task<ProviderDraftUpload> ProviderDraftDownload::readCopy(imap::ImapSession &session, ProviderDraftCopy copy,
                                                                 ProviderDraftRevision revision)
{
    auto selecting = session.select(copy.target.folder());
    const imap::SelectedMailbox selected = co_await std::move(selecting);
    // A missing UIDVALIDITY, or one that differs from the copy's recorded value, refuses, because
    // the stored UID may then name another message.
    if (!selected.uidValidity || qint64(*selected.uidValidity) != copy.target.uidValidity())
        refuse("The draft folder changed. Saved copies were retained.");
    const quint32 uid = quint32(copy.uid);

    // The size first, so no body over the limit is downloaded.
    imap::FetchRequest sizeRequest;
    sizeRequest.uid = true;
    sizeRequest.rfc822Size = true;
    auto sizing = session.fetch(imap::SequenceSet::single(uid), sizeRequest, true);
    const QList<imap::FetchRecord> sized = co_await std::move(sizing);
    const imap::FetchRecord *size = onlyFetchRecord(sized, uid);
    // A size of exactly 16'777'216 bytes passes, while one byte more, a negative size or a missing
    // size refuses before any body byte is fetched.
    if (!size || !size->rfc822Size || *size->rfc822Size < 0 || *size->rfc822Size > maxCopyBytes)
        refuse("Draft is unavailable or exceeds the download limit.");

    imap::FetchRequest bodyRequest;
    bodyRequest.uid = true;
    // An empty section name asks for the whole message, and its bytes are looked up under the same
    // empty name below.
    bodyRequest.section(QByteArray());
    auto fetching = session.fetch(imap::SequenceSet::single(uid), bodyRequest, true);
    const QList<imap::FetchRecord> fetched = co_await std::move(fetching);
    const imap::FetchRecord *record = onlyFetchRecord(fetched, uid);
    const imap::FetchSection *body = record ? record->section("") : nullptr;
    if (!body || !body->bytes)
        refuse("Draft changed during download.");
    // A body larger than the size it was announced with is not this copy.
    if (body->bytes->size() > maxCopyBytes)
        refuse("Draft is unavailable or exceeds the download limit.");
    // Invalid UTF-8 gives nullopt and a FormatError rather than a lossy text.
    const std::optional<QString> text = encoding::decodeUtf8(*body->bytes);
    if (!text)
        throw FormatError(QStringLiteral("Invalid provider draft text."));

    // Copies in the history folder are unwrapped from the deletion envelope. Copies elsewhere hold
    // only the bare message and get their markers from uploadOf.
    const ProviderDraftUpload upload = copy.target.folder() == ProviderDraftHistory::folderPath
                                           ? ProviderDraftDeletionEnvelope::unwrap(*text)
                                           : uploadOf(copy.target, revision, *text);
    // Mailbox, draftId, revision, parents in order, clock and deleted state must all match the
    // index's revision. Parents are compared as comma-joined text.
    if (upload.mailbox() != copy.target.mailbox() || upload.draftId() != revision.draftId() ||
        upload.revision() != revision.revision() || upload.parents().join(u',') != revision.parents().join(u',') ||
        clockText(upload.clock()) != clockText(revision.clock()) || upload.isDeleted() != revision.deleted())
        refuse("Draft identity changed during download.");
    co_return upload;
}

QCoro::Task<ProviderDraftUpload> ProviderDraftDownload::readGraphSnapshot(GraphClients &graph, QString token,
                                                                         QString messageId)
{
    auto downloading = graph.api.mime(std::move(token), std::move(messageId));
    const QByteArray bytes = co_await std::move(downloading);
    const std::optional<QString> text = encoding::decodeUtf8(bytes);
    if (!text)
        throw FormatError(QStringLiteral("Invalid Graph draft snapshot body."));
    co_return GraphDraftEnvelope::unwrap(*text);
}

QCoro::Task<ProviderDraftContents> ProviderDraftDownload::_downloadGraph(QString token, ClientAccount account,
                                                                         const ProviderDraftIndex &index,
                                                                         const ProviderDraftRevision &head)
{
    auto asking = _graph.api.wellKnownFolderId(token, QStringLiteral("drafts"));
    const QString folder = co_await std::move(asking);
    // The Drafts id must equal the index's folder, and the index's uidValidity must be exactly 1.
    // Otherwise the target counts as changed.
    if (folder != index.target().folder() || index.target().uidValidity() != 1)
        refuse("The Microsoft Drafts destination changed. Keep the local draft.");
    // The folder's records are listed once and reused for every copy.
    auto listing = _graph.drafts.records(token, folder);
    const QList<graph::GraphDraftRecord> records = co_await std::move(listing);
    QList<ProviderDraftCopy> copies;
    if (const QList<ProviderDraftCopy> *found = index.copiesOf(head.revision()))
        copies = *found;
    std::optional<ProviderDraftUpload> last;
    for (const ProviderDraftCopy &copy : copies) {
        const graph::GraphDraftRecord *match = nullptr;
        int matches = 0;
        // Counts the records carrying the copy's uid. None or several refuse, as does a single
        // match with another revision or draftId.
        for (const graph::GraphDraftRecord &record : records) {
            if (record.uid == copy.uid) {
                match = &record;
                ++matches;
            }
        }
        if (matches != 1 || match->revision != head.revision() || match->draftId != head.draftId())
            refuse("Microsoft draft changed during download.");
        auto downloading = readGraphSnapshot(_graph, token, match->id);
        ProviderDraftUpload upload = co_await std::move(downloading);
        // The snapshot's own mailbox, revision and draftId are checked against the account and the
        // head.
        if (upload.mailbox() != account.draftMailbox() || upload.revision() != head.revision() ||
            upload.draftId() != head.draftId())
            refuse("Microsoft draft identity changed.");
        // Here copies are compared by their whole encoded upload, not only by message text as on
        // the IMAP path.
        if (last && last->encode() != upload.encode())
            refuse("Copies of this draft differ. Keep them for reconciliation.");
        last = std::move(upload);
    }
    if (!last)
        refuse("Microsoft draft is unavailable.");
    // restore is called directly here, without restoredCopy's rewording of a FormatError.
    co_return ProviderDraftMime::restore(*last);
}

} // namespace veltrano::gateway
