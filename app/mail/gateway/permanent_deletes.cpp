/*
 * Permanently deletes chosen Trash messages or empties Trash, branching on isGraph into an IMAP
 * path and a Graph path. Each path first proves the folder is the provider's trash. Over IMAP that
 * proof is a LIST entry with the exact path and \Trash; over Graph it is a folder of role trash
 * whose path equals the given id. IMAP work runs in a body handed to the gateway's imap call:
 * chosen messages go through removeUids, and emptying uses STORE \Deleted over 1:* followed by
 * EXPUNGE. Graph emptying first collects every id by paging, then deletes the ids one request at a
 * time.
 */
#include "mail/gateway/permanent_deletes.h"

#include "mail/gateway/graph_folder_list.h"
#include "mail/gateway/folder_selection.h"
#include "mail/gateway/listed_messages.h"
#include "mail/gateway/mail_gateway.h"
#include "mail/gateway/mail_provider.h"
#include "mail/imap/uid_removal.h"

#include <QUrl>

namespace veltrano::gateway {

using imap::ImapSession;
using imap::SequenceSet;

namespace {

// Messages asked for per page. Together with kMaxGraphTrashPages, this bounds how many listing
// requests may be made.
constexpr int kGraphTrashPageSize = 100;
// Every page of a sound listing brings a message, so more pages than the
// most messages allowed means a listing that pages on without end.
constexpr int kMaxGraphTrashPages = int(PermanentDeletes::kMaxGraphTrash) + 1;

// For Graph, the path compared against is the folder id, so a match needs both role trash and that
// exact id.
bool isTrashFolder(const MailFolder &folder, const QString &id)
{
    return folder.role() == QLatin1String("trash") && folder.path() == id;
}

} // namespace

QCoro::Task<void> PermanentDeletes::deletePermanentlyMany(ClientAccount account, QList<MailItem> messages)
{
    // Checked before either path, so an empty list or one over kMaxBatchMessages is refused
    // without any request.
    if (messages.isEmpty() || messages.size() > kMaxBatchMessages)
        throw refusal("Choose 1 to 100 Trash messages to delete permanently.");
    auto deleting = isGraph(account) ? _deleteManyGraph(std::move(account), std::move(messages))
                                     : _deleteManyImap(std::move(account), std::move(messages));
    co_await std::move(deleting);
}

QCoro::Task<void> PermanentDeletes::_deleteManyGraph(ClientAccount account, QList<MailItem> messages)
{
    // Built once so that every check below throws the same refusal.
    const MailFailure notTrash =
        refusal("Permanent deletion is available only for messages in Microsoft Deleted Items.");
    // first() relies on deletePermanentlyMany having already refused an empty list.
    const QString folder = messages.first().folder();
    const std::optional<QStringList> ids = distinctGraphIds(messages);
    const bool oneFolder =
        std::all_of(messages.begin(), messages.end(), [&](const MailItem &m) { return m.folder() == folder; });
    // A nullopt from distinctGraphIds, or items from more than one folder, is refused the same way
    // as a folder that is not trash.
    if (!ids || !oneFolder)
        throw notTrash;
    auto listing = graphFolderList(_gateway, _graph.reader, account);
    const QList<MailFolder> folders = co_await std::move(listing);
    // The folder list is read fresh, so the check reflects the current folders before anything is
    // deleted.
    if (std::none_of(folders.begin(), folders.end(), [&](const MailFolder &f) { return isTrashFolder(f, folder); }))
        throw notTrash;
    auto deleting = _deleteGraphMessages(account, *ids);
    co_await std::move(deleting);
}

QCoro::Task<void> PermanentDeletes::_deleteManyImap(ClientAccount account, QList<MailItem> messages)
{
    // batch supplies the folder, the validity and the UID set used below. A nullopt or an unusable
    // path means the selection no longer matches.
    const std::optional<ImapBatch> batch = imapBatch(messages);
    if (!batch || !isUsableFolderPath(batch->folder))
        throw refusal("The selected messages changed. Refresh Trash and select them again.");
    // Captures batch and the refusals by reference. They stay valid because running is awaited
    // before this function returns.
    auto body = [&](ImapSession &session) -> QCoro::Task<void> {
        auto listing = listEveryMailbox(session);
        const QList<imap::ListResponse> mailboxes = co_await std::move(listing);
        // Only an entry with the exact path and the \Trash attribute counts, so a folder that is
        // merely named Trash is refused.
        const bool trash = std::any_of(mailboxes.begin(), mailboxes.end(), [&](const imap::ListResponse &entry) {
            return entry.path == batch->folder && entry.hasAttribute(u"\\Trash");
        });
        if (!trash)
            throw refusal("Permanent deletion is available only for messages from one provider Trash folder.");
        if (!session.hasCapability(u"UIDPLUS"))
            throw refusal("This provider cannot safely remove only this message. Use its webmail to empty Trash.");
        // The batch's validity is passed along, so the selection is tied to the UIDVALIDITY the
        // messages were listed under.
        auto selecting = selectListedFolder(session, batch->folder, batch->validity);
        co_await std::move(selecting);
        bool removed = false;
        // removed is set only after the removal has been fully awaited. Any exception at all, even
        // one after the server applied the removal, becomes the not-confirmed refusal.
        try {
            auto removing = imap::removeUids(session, batch->uidSet(), imap::FlagEcho::reported);
            co_await std::move(removing);
            removed = true;
        } catch (...) {
        }
        if (!removed)
            throw refusal("Permanent deletion could not be confirmed. Refresh Trash before trying again.");
    };
    auto running = _gateway.imap(account, std::move(body));
    co_await std::move(running);
}

QCoro::Task<int> PermanentDeletes::emptyTrash(ClientAccount account, QString trashPath)
{
    // Checked before either path, so an unusable path makes no request at all.
    if (!isUsableFolderPath(trashPath))
        throw refusal("Choose the provider Trash folder to empty.");
    auto emptying = isGraph(account) ? _emptyGraphTrash(std::move(account), std::move(trashPath))
                                     : _emptyImapTrash(std::move(account), std::move(trashPath));
    co_return co_await std::move(emptying);
}

QCoro::Task<int> PermanentDeletes::_emptyImapTrash(ClientAccount account, QString trashPath)
{
    auto body = [&](ImapSession &session) -> QCoro::Task<int> {
        auto listing = listEveryMailbox(session);
        const QList<imap::ListResponse> mailboxes = co_await std::move(listing);
        const auto trashes = std::count_if(mailboxes.begin(), mailboxes.end(), [&](const imap::ListResponse &entry) {
            // Exactly one entry must match: the exact path, selectable, and carrying \Trash. Zero
            // or several matches are refused.
            return entry.path == trashPath && !entry.hasAttribute(u"\\Noselect") && entry.hasAttribute(u"\\Trash");
        });
        if (trashes != 1)
            throw refusal("Empty Trash is available only for the provider Trash folder.");
        auto selecting = session.select(trashPath);
        const imap::SelectedMailbox selected = co_await std::move(selecting);
        // Nothing to remove; a STORE of 1:* would also be refused here.
        if (selected.exists == 0)
            co_return 0;
        bool removed = false;
        try {
            imap::StoreRequest deleted;
            deleted.flags = QStringList{QStringLiteral("\\Deleted")};
            // The sequence range 1:* covers every message in the mailbox, and the EXPUNGE then
            // removes everything that carries \Deleted.
            auto storing = session.store(SequenceSet::range(1, SequenceSet::kStar), deleted, false);
            co_await std::move(storing);
            auto expunging = session.expunge();
            co_await std::move(expunging);
            removed = true;
        } catch (...) {
        }
        if (!removed)
            throw refusal("Empty Trash could not be confirmed. Refresh Trash before trying again.");
        // The count reported is EXISTS as the SELECT gave it, not a count of expunge responses.
        co_return int(selected.exists);
    };
    auto running = _gateway.imap(account, std::move(body));
    co_return co_await std::move(running);
}

QCoro::Task<int> PermanentDeletes::_emptyGraphTrash(ClientAccount account, QString trashPath)
{
    auto listing = graphFolderList(_gateway, _graph.reader, account);
    const QList<MailFolder> folders = co_await std::move(listing);
    if (std::none_of(folders.begin(), folders.end(), [&](const MailFolder &f) { return isTrashFolder(f, trashPath); }))
        throw refusal("Choose Microsoft Deleted Items to empty.");
    // Every id is collected before any delete. A folder that is too large is therefore refused
    // with nothing removed.
    auto collecting = _graphTrashIds(account, trashPath);
    const QStringList ids = co_await std::move(collecting);
    auto deleting = _deleteGraphMessages(account, ids);
    co_await std::move(deleting);
    // Reached only when every delete succeeded, and reports the number of collected ids.
    co_return int(ids.size());
}

QCoro::Task<QStringList> PermanentDeletes::_graphTrashIds(const ClientAccount &account, const QString &folderId)
{
    const MailFailure tooLarge = refusal("Deleted Items is too large to empty safely here. Use Outlook on the web.");
    QStringList ids;
    std::optional<QUrl> nextPage;
    // pages starts at 1, so with 1001 pages allowed, the 1002nd iteration throws before making its
    // request.
    for (int pages = 1;; ++pages) {
        if (pages > kMaxGraphTrashPages)
            throw tooLarge;
        // nextPage is captured by reference: the first request goes out with nullopt, and each
        // later one with the previous page's link.
        auto reading = _gateway.graphRead(account, [&](QString accessToken) {
            return _graph.reader.headers(std::move(accessToken), folderId, nextPage, kGraphTrashPageSize);
        });
        const graph::GraphPage<MailItem> page = co_await std::move(reading);
        for (const MailItem &message : page.items) {
            const std::optional<QString> &id = message.graphId();
            // The check runs before the append. With 1000 ids already collected, the 1001st
            // message refuses the whole emptying, as does any message without an id.
            if (!id || id->isEmpty() || ids.size() == PermanentDeletes::kMaxGraphTrash)
                throw tooLarge;
            ids.append(*id);
        }
        if (!page.nextPage)
            co_return ids;
        nextPage = page.nextPage;
    }
}

QCoro::Task<void> PermanentDeletes::_deleteGraphMessages(const ClientAccount &account, const QStringList &ids)
{
    for (const QString &id : ids) {
        // id is captured by reference and stays valid because each request is awaited before the
        // loop moves on.
        auto deleting = _gateway.graphRead(account, [&](QString accessToken) {
            return _graph.mutations.permanentDelete(std::move(accessToken), id);
        });
        co_await std::move(deleting);
    }
}

} // namespace veltrano::gateway
