/*
 * Reads the markers of mirrored drafts from the provider into a ProviderDraftIndex. On IMAP this
 * happens page by page behind a UID cursor; on Graph the whole drafts listing is read in one pass.
 * readIndex checks the tracked ids first. _readRecords then pulls pages through readPage, checks
 * each with checkPage, and advances the cursor to the page's lastUid until a page reports nothing
 * more. For IMAP, the deletion records of every tracked or seen draft id are then read from the
 * history folder, but only when that folder already exists. Each page and each group of ten ids is
 * its own gateway IMAP operation that reselects its folder and refuses when UIDVALIDITY no longer
 * matches the target.
 */
#include "mail/gateway/provider_draft_history.h"

#include "domain/mail_failure.h"
#include "mail/drafts/provider_draft_message.h"
#include "mail/gateway/mail_gateway.h"
#include "mail/gateway/mail_provider.h"
#include "mail/gateway/search_uids.h"

#include <QRegularExpression>

namespace veltrano::gateway {

namespace {

// Declared noreturn, so each failed check can end with this call; the sentence becomes the
// MailFailure text.
[[noreturn]] void refuse(const char *sentence) { throw MailFailure(QString::fromUtf8(sentence)); }

// Copies the Latin-1 bytes unchanged, for FETCH section names and SEARCH HEADER criteria.
QByteArray headerName(QLatin1StringView name) { return QByteArray(name.data(), name.size()); }

// The five marker fields, in the order the index reads them.
const QByteArray &markerSection()
{
    // Built once on first use and shared, so the FETCH request and the later section lookup in the
    // record use an identical key.
    static const QByteArray section = imap::FetchRequest::headerFields(
        {headerName(draftheader::id), headerName(draftheader::revision), headerName(draftheader::parents),
         headerName(draftheader::clock), headerName(draftheader::deleted)});
    return section;
}

// The marker header block of one UID, or nothing when the answer is not
// exactly that one message.
QCoro::Task<std::optional<ProviderDraftMessage>> fetchMarkers(imap::ImapSession &session, quint32 uid)
{
    imap::FetchRequest request;
    request.uid = true;
    request.section(markerSection());
    auto fetching = session.fetch(imap::SequenceSet::single(uid), request, true);
    const QList<imap::FetchRecord> records = co_await std::move(fetching);
    // An empty reply, extra records, or a record for another UID (for example after an expunge)
    // all give nullopt, and every caller turns that into a refusal.
    const imap::FetchRecord *record = onlyFetchRecord(records, uid);
    if (!record)
        co_return std::nullopt;
    // When the section is missing, has no bytes or holds only whitespace, a block with just
    // MIME-Version and the blank terminating line is parsed instead, so an unmarked message parses
    // with no marker values rather than failing.
    const imap::FetchSection *section = record->section(markerSection());
    // A message without any of the fields gives an empty block.
    const QByteArray block = section && section->bytes && !section->bytes->trimmed().isEmpty()
                                 ? *section->bytes
                                 : QByteArrayLiteral("MIME-Version: 1.0\r\n\r\n");
    co_return ProviderDraftMessage::parse(block, qint64(uid));
}

// UIDs only mean something within one UIDVALIDITY, so a folder recreated since the target was
// recorded refuses with the caller's sentence; a server that reports no UIDVALIDITY refuses too.
QCoro::Task<void> selectProving(imap::ImapSession &session, const ProviderDraftTarget &target, const char *changed)
{
    auto selecting = session.select(target.folder());
    const imap::SelectedMailbox selected = co_await std::move(selecting);
    if (!selected.uidValidity || qint64(*selected.uidValidity) != target.uidValidity())
        refuse(changed);
}

// Requires exactly 32 lowercase hexadecimal characters; the anchors reject longer strings and
// uppercase letters fail the class.
bool isTrackedId(const QString &id)
{
    static const QRegularExpression marker(QStringLiteral("^[0-9a-f]{32}$"));
    return marker.match(id).hasMatch();
}

} // namespace

// Exactly one record carrying the requested UID passes; zero records, two records, or one for
// another UID give null.
const imap::FetchRecord *onlyFetchRecord(const QList<imap::FetchRecord> &records, quint32 uid)
{
    return records.size() == 1 && records.front().uid == uid ? &records.front() : nullptr;
}

// ---- pages ----

QCoro::Task<ProviderDraftPage> ProviderDraftHistory::readPage(ClientAccount account, ProviderDraftTarget target,
                                                             std::int64_t cursor)
{
    // The cursor must lie in 0..4294967295, the largest 32-bit UID; 0 starts from the beginning of
    // the folder.
    if (account.draftMailbox() != target.mailbox() || cursor < 0 || cursor > lastUid)
        refuse("Invalid draft history destination or cursor.");
    if (isGraph(account)) {
        auto reading = _gateway.graphRead(account, [this, target, cursor](QString token) -> QCoro::Task<ProviderDraftPage> {
            auto asking = _graph.api.wellKnownFolderId(token, QStringLiteral("drafts"));
            const QString folder = co_await std::move(asking);
            // Graph targets always carry UIDVALIDITY 1, so any other value, or a different
            // well-known drafts folder id, means the target no longer describes this account.
            if (folder != target.folder() || target.uidValidity() != 1)
                refuse("The Microsoft Drafts destination changed. Keep local history.");
            ProviderDraftPage page{target, {}, cursor, false};
            // A cursor already at the largest UID has no successor, so no listing is requested.
            if (cursor == lastUid)
                co_return page;
            auto listing = _graph.drafts.records(token, folder);
            QList<graph::GraphDraftRecord> records = co_await std::move(listing);
            // Sorting by uid lets the cursor act like a UID range. With a limit of two, cursor 3
            // and uids 1, 4, 6, 9: 1 is skipped, 4 and 6 are taken, 9 sets hasMore, and lastUid
            // ends at 6.
            std::sort(records.begin(), records.end(),
                      [](const auto &a, const auto &b) { return a.uid < b.uid; });
            for (const graph::GraphDraftRecord &record : records) {
                if (record.uid <= cursor)
                    continue;
                // The check runs before appending, so hasMore is set only when a record beyond a
                // full page really exists.
                if (page.revisions.size() == ProviderDraftPage::maxRevisions) {
                    page.hasMore = true;
                    break;
                }
                page.revisions.append(ProviderDraftRevision(record.uid, record.draftId, record.revision,
                                                            record.parents, record.clock, record.deleted));
                page.lastUid = record.uid;
            }
            co_return page;
        });
        co_return co_await std::move(reading);
    }
    // Decided outside the session lambda, so the static page reader needs no account.
    const bool yahoo = isYahoo(account);
    auto running = _gateway.imap(
        account,
        [target, cursor, yahoo](imap::ImapSession &session) { return _readImapPage(session, target, cursor, yahoo); },
        QStringLiteral("draft_page"));
    co_return co_await std::move(running);
}

QCoro::Task<ProviderDraftPage> ProviderDraftHistory::_readImapPage(imap::ImapSession &session,
                                                                  ProviderDraftTarget target, std::int64_t cursor,
                                                                  bool yahoo)
{
    // Reproving on every page refuses a folder that was renumbered between pages instead of
    // reading it with a stale cursor.
    auto selecting = selectProving(session, target, "The Drafts folder changed. Keep the existing local history.");
    co_await std::move(selecting);
    ProviderDraftPage page{target, {}, cursor, false};
    if (cursor == lastUid)
        co_return page; // nothing can follow
    imap::SearchCriteria criteria;
    // Only UIDs after the cursor are searched, so earlier pages never come back.
    criteria.uids(imap::SequenceSet::range(quint32(cursor + 1), quint32(lastUid)));
    // Yahoo does not search by header; its pages skip unmarked messages.
    if (!yahoo)
        criteria.header(headerName(draftheader::id), QString());
    // The HEADER criterion with an empty string matches any message that has the id field at all,
    // so unmarked messages are excluded on the server.
    auto searching = session.search(criteria, true);
    const imap::SearchResult found = co_await std::move(searching);
    if (found.numbers.isEmpty())
        co_return page;
    // Only the first maxRevisions matching UIDs above the cursor are fetched; truncated tells the
    // caller to ask for another page.
    const UidSearch window = searchUids(found.text(), cursor, true, int(ProviderDraftPage::maxRevisions));
    page.hasMore = window.truncated;
    for (const quint32 uid : window.uids) {
        auto fetching = fetchMarkers(session, uid);
        const std::optional<ProviderDraftMessage> message = co_await std::move(fetching);
        // A message gone between SEARCH and FETCH refuses the page instead of leaving a silent
        // gap.
        if (!message)
            refuse("A draft history record changed during reading.");
        // lastUid moves past every fetched message, including unmarked Yahoo ones skipped below,
        // so a Yahoo page can advance while holding no revisions.
        page.lastUid = uid;
        if (yahoo && message->values(draftheader::id).isEmpty())
            continue;
        page.revisions.append(ProviderDraftRevision::fromMessage(*message));
    }
    co_return page;
}

void ProviderDraftHistory::checkPage(const ProviderDraftPage &page, const ProviderDraftTarget &target,
                                     std::int64_t cursor, bool yahoo)
{
    // The page must name the same target, keep lastUid within cursor..4294967295 and hold at most
    // maxRevisions entries. A page with more to come must move past the cursor, so paging cannot
    // loop in place, and outside Yahoo it must also carry revisions.
    if (page.target.encode() != target.encode() || page.lastUid < cursor || page.lastUid > lastUid ||
        page.revisions.size() > ProviderDraftPage::maxRevisions || (page.hasMore && page.lastUid <= cursor) ||
        (!yahoo && page.hasMore && page.revisions.isEmpty()))
        refuse("Invalid draft history page.");
    // UIDs must rise strictly above the cursor. With cursor 10, the UIDs 12 and 15 pass but 12, 12
    // refuses; outside Yahoo lastUid must then be 15, while Yahoo may end later because unmarked
    // messages were skipped.
    std::int64_t previous = cursor;
    for (const ProviderDraftRevision &revision : page.revisions) {
        if (revision.uid() <= previous)
            refuse("Draft history did not advance.");
        previous = revision.uid();
    }
    // `previous` is now the last revision's UID, or the cursor.
    if (page.lastUid < previous || (!yahoo && page.lastUid != previous))
        refuse("Draft history cursor mismatch.");
}

QCoro::Task<QList<ProviderDraftRevision>> ProviderDraftHistory::_readRecords(ClientAccount account,
                                                                             ProviderDraftTarget target)
{
    const bool yahoo = isYahoo(account);
    QList<ProviderDraftRevision> records;
    std::int64_t cursor = 0;
    // Paging starts at UID 0; the page count is checked before each read, so the 129th page
    // refuses instead of returning a partial history.
    for (int pages = 0;; ++pages) {
        if (pages == maxPages)
            refuse("Too many draft history pages.");
        auto reading = readPage(account, target, cursor);
        const ProviderDraftPage page = co_await std::move(reading);
        // Every page is checked before its revisions are kept.
        checkPage(page, target, cursor, yahoo);
        records.append(page.revisions);
        // The total is checked after each page, so an oversized history refuses rather than being
        // truncated.
        if (records.size() > ProviderDraftIndex::maxRevisions)
            refuse("Draft history limit reached. Local state is retained.");
        if (!page.hasMore)
            co_return records;
        cursor = page.lastUid;
    }
}

// ---- the history folder and its deletion records ----

QCoro::Task<std::optional<ProviderDraftTarget>> ProviderDraftHistory::inspectHistoryTarget(ClientAccount account)
{
    // Graph has no history folder.
    if (isGraph(account))
        co_return std::nullopt;
    // create is false, so inspecting never creates the folder.
    auto running = _gateway.imap(
        account, [account](imap::ImapSession &session) { return historyTarget(session, account, false); },
        QStringLiteral("draft_target"));
    co_return co_await std::move(running);
}

QCoro::Task<std::optional<ProviderDraftTarget>> ProviderDraftHistory::historyTarget(imap::ImapSession &session,
                                                                                    const ClientAccount &account,
                                                                                    bool create)
{
    auto listing = session.list(QString(), QStringLiteral("*"));
    const QList<imap::ListResponse> folders = co_await std::move(listing);
    QList<const imap::ListResponse *> matches;
    for (const imap::ListResponse &folder : folders) {
        // Paths are compared exactly over the full listing, so duplicates at the same path can be
        // detected.
        if (folder.path == folderPath)
            matches << &folder;
    }
    // A path that is ambiguous, unselectable or flagged as the server's Drafts folder is never
    // used for deletion records.
    if (matches.size() > 1 ||
        (matches.size() == 1 &&
         (matches.front()->hasAttribute(u"\\Noselect") || matches.front()->hasAttribute(u"\\Drafts"))))
        refuse("The Veltrano draft history folder is unavailable.");
    if (matches.isEmpty()) {
        if (!create)
            co_return std::nullopt;
        auto creating = session.create(folderPath);
        co_await std::move(creating);
    }
    // The folder is selected, after creating it if needed, to learn its UIDVALIDITY; the session
    // is left with it selected.
    auto selecting = session.select(folderPath);
    const imap::SelectedMailbox selected = co_await std::move(selecting);
    // No UIDVALIDITY gives 0, which the target refuses.
    co_return ProviderDraftTarget(account.draftMailbox(), folderPath, selected.uidValidity.value_or(0));
}

QCoro::Task<QList<ProviderDraftRevision>> ProviderDraftHistory::_readDeletions(ClientAccount account,
                                                                               ProviderDraftTarget history,
                                                                               QStringList ids, qsizetype limit)
{
    QList<ProviderDraftRevision> deletions;
    // Ids are read in groups of ten; 25 ids give groups starting at 0, 10 and 20, each a separate
    // pooled operation that reproves the folder.
    for (qsizetype start = 0; start < ids.size(); start += deletionBatch) {
        const QStringList batch = ids.mid(start, deletionBatch);
        // The allowance shrinks by what earlier groups returned, so the limit holds across all
        // groups.
        const qsizetype remaining = limit - deletions.size();
        auto running = _gateway.imap(
            account,
            [history, batch, remaining](imap::ImapSession &session) {
                return _readDeletionBatch(session, history, batch, remaining);
            },
            QStringLiteral("draft_history"));
        deletions.append(co_await std::move(running));
    }
    co_return deletions;
}

QCoro::Task<QList<ProviderDraftRevision>> ProviderDraftHistory::_readDeletionBatch(imap::ImapSession &session,
                                                                                   ProviderDraftTarget history,
                                                                                   QStringList ids, qsizetype limit)
{
    auto selecting = selectProving(session, history, "The draft deletion history folder changed.");
    co_await std::move(selecting);
    QList<ProviderDraftRevision> deletions;
    for (const QString &id : ids) {
        imap::SearchCriteria criteria;
        // IMAP HEADER search matches substrings case-insensitively, so every hit is checked below
        // against the exact id.
        criteria.header(headerName(draftheader::id), id);
        auto searching = session.search(criteria, true);
        const imap::SearchResult found = co_await std::move(searching);
        if (found.numbers.isEmpty())
            continue;
        const QByteArray answer = found.text();
        std::int64_t after = 0;
        for (;;) {
            // Walks the SEARCH answer in windows of 1000 UIDs, resuming after the last UID of the
            // previous window.
            const UidSearch window = searchUids(answer, after, true, searchWindow);
            // Refuses before fetching when this window alone would exceed what the limit still
            // allows.
            if (window.uids.size() > limit - deletions.size())
                refuse("Active draft history limit reached.");
            for (const quint32 uid : window.uids) {
                auto fetching = fetchMarkers(session, uid);
                const std::optional<ProviderDraftMessage> message = co_await std::move(fetching);
                if (!message)
                    refuse("A draft deletion record changed.");
                ProviderDraftRevision revision = ProviderDraftRevision::fromMessage(*message, history);
                // Every hit must name exactly this id, be a deletion and carry a clock; anything
                // else in the history folder refuses the read.
                if (revision.draftId() != id || !revision.deleted() || !revision.clock())
                    refuse("Invalid Veltrano draft deletion history.");
                deletions.append(std::move(revision));
            }
            // An empty window also ends the loop, so a truncated but empty answer cannot repeat
            // the same position.
            if (!window.truncated || window.uids.isEmpty())
                break;
            after = window.uids.last();
        }
    }
    co_return deletions;
}

// ---- the index ----

QCoro::Task<ProviderDraftIndex> ProviderDraftHistory::readIndex(ClientAccount account, ProviderDraftTarget target,
                                                               QStringList tracked)
{
    // All tracked ids are checked before any traffic.
    for (const QString &id : tracked) {
        if (!isTrackedId(id))
            refuse("Invalid tracked draft identity.");
    }
    if (isGraph(account)) {
        auto reading = _readGraphIndex(account, target);
        co_return co_await std::move(reading);
    }
    auto reading = _readRecords(account, target);
    QList<ProviderDraftRevision> records = co_await std::move(reading);
    // Tracked ids come first, then ids seen only in Drafts records, each once and in order of
    // appearance.
    QStringList ids = tracked;
    for (const ProviderDraftRevision &record : records) {
        if (!ids.contains(record.draftId()))
            ids << record.draftId();
    }
    // With no ids there is nothing to look up, so the history folder is not even listed.
    if (!ids.isEmpty()) {
        auto inspecting = inspectHistoryTarget(account);
        const std::optional<ProviderDraftTarget> history = co_await std::move(inspecting);
        // A missing history folder just means there are no deletion records.
        if (history) {
            // Deletion records may use only what the Drafts records left of the index limit.
            auto deleting = _readDeletions(account, *history, ids, ProviderDraftIndex::maxRevisions - records.size());
            records.append(co_await std::move(deleting));
        }
    }
    co_return ProviderDraftIndex(std::move(target), std::move(records));
}

QCoro::Task<ProviderDraftIndex> ProviderDraftHistory::_readGraphIndex(ClientAccount account, ProviderDraftTarget target)
{
    if (account.draftMailbox() != target.mailbox() || target.uidValidity() != 1)
        refuse("Invalid Microsoft draft destination.");
    auto reading = _gateway.graphRead(account, [this, target](QString token) -> QCoro::Task<QList<graph::GraphDraftRecord>> {
        auto asking = _graph.api.wellKnownFolderId(token, QStringLiteral("drafts"));
        const QString folder = co_await std::move(asking);
        if (folder != target.folder())
            refuse("The Microsoft Drafts destination changed.");
        auto listing = _graph.drafts.records(token, folder);
        co_return co_await std::move(listing);
    });
    const QList<graph::GraphDraftRecord> records = co_await std::move(reading);
    // Graph lists everything at once, so the limit is checked on the whole listing.
    if (records.size() > ProviderDraftIndex::maxRevisions)
        refuse("Draft history limit reached.");
    QList<ProviderDraftRevision> revisions;
    for (const graph::GraphDraftRecord &record : records)
        revisions.append(ProviderDraftRevision(record.uid, record.draftId, record.revision, record.parents,
                                               record.clock, record.deleted));
    co_return ProviderDraftIndex(std::move(target), std::move(revisions));
}

} // namespace veltrano::gateway
