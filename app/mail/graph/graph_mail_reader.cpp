#include "mail/graph/graph_mail_reader.h"

#include "mail/graph/graph_id.h"
#include "mail/graph/graph_mail_exception.h"
#include "mail/graph/graph_message_decoder.h"
#include "domain/mailbox_roles.h"

#include "core/async/worker.h"

#include <QSet>

namespace veltrano::graph {

namespace {

MailItem headerItem(const GraphMessageSummary &summary)
{
    MailItem::Fields f;
    f.graphId = checkedGraphId(summary.id);
    f.folder = summary.folderId;
    f.from = summary.fromName.isEmpty() ? summary.fromAddress : summary.fromName;
    f.email = summary.fromAddress;
    f.subject = summary.subject;
    f.date = summary.receivedDateTime;
    f.read = summary.isRead;
    f.starred = summary.flagged;
    return MailItem(std::move(f));
}

} // namespace

// What one folder walk has seen: the folders in collection order, their
// ids, every next-page link followed, and the pages read.
struct GraphMailReader::FolderWalk {
    QList<GraphFolder> collected;
    QSet<QString> ids;
    QSet<QString> followedLinks;
    int pages = 0;
};

GraphMailReader::GraphMailReader(GraphMailApi api, Clock &clock, GraphMimeParser parseMime)
    : _api(std::move(api)), _clock(clock), _parseMime(std::move(parseMime))
{
}

QCoro::Task<GraphPage<MailItem>> GraphMailReader::headers(QString accessToken, QString folderId,
                                                           std::optional<QUrl> nextPage, int pageSize)
{
    const GraphPage<GraphMessageSummary> page =
        co_await _api.messages(std::move(accessToken), std::move(folderId), std::move(nextPage), pageSize);
    GraphPage<MailItem> items;
    items.items.reserve(page.items.size());
    for (const GraphMessageSummary &summary : page.items)
        items.items.append(headerItem(summary));
    items.nextPage = page.nextPage;
    co_return items;
}

QCoro::Task<GraphFolder> GraphMailReader::folder(QString accessToken, QString folderId)
{
    co_return co_await _api.folder(std::move(accessToken), std::move(folderId));
}

// Depth first: a folder's children are visited as soon as the folder is
// collected, before the rest of its page. Ids seen before are skipped, so a
// listing that repeats a folder (or loops back to an ancestor) adds nothing.
QCoro::Task<void> GraphMailReader::_visit(QString accessToken, std::optional<QString> parentId, int depth,
                                          FolderWalk &walk)
{
    if (depth > maxFolderDepth)
        throw GraphMailException(codes::folderTreeTooDeep);
    std::optional<QUrl> next;
    for (;;) {
        if (++walk.pages > maxFolderPages)
            throw GraphMailException(codes::tooManyFolders);
        // Each co_await in a statement of its own: GCC 12 mishandles the
        // result of co_await inside a conditional expression.
        GraphPage<GraphFolder> page;
        if (parentId)
            page = co_await _api.childFolders(accessToken, *parentId, next);
        else
            page = co_await _api.folders(accessToken, next);
        for (const GraphFolder &folder : page.items) {
            if (walk.ids.contains(checkedGraphId(folder.id)))
                continue;
            if (walk.collected.size() >= maxFolders)
                throw GraphMailException(codes::tooManyFolders);
            walk.collected.append(folder);
            walk.ids.insert(folder.id);
            if (folder.childFolderCount > 0)
                co_await _visit(accessToken, folder.id, depth + 1, walk);
        }
        if (!page.nextPage)
            co_return;
        const QString link = page.nextPage->toString(QUrl::FullyEncoded);
        if (walk.followedLinks.contains(link))
            throw GraphMailException(codes::repeatedFolderPage);
        walk.followedLinks.insert(link);
        next = page.nextPage;
    }
}

QCoro::Task<GraphFolderRoleIds> GraphMailReader::_roles(QString accessToken, QString accountId)
{
    if (std::optional<GraphFolderRoleIds> cached = _roleCache.fresh(accountId, _clock.now()))
        co_return std::move(*cached);
    GraphFolderRoleIds ids;
    for (const GraphFolderRoleAlias &entry : graphFolderRoles) {
        try {
            const QString id = co_await _api.wellKnownFolderId(accessToken, QString::fromLatin1(entry.alias));
            ids.insert(id, QString::fromLatin1(entry.role));
        } catch (const GraphMailException &failure) {
            // A mailbox without this folder (no archive, for one).
            if (failure.status() != 404)
                throw;
        }
    }
    _roleCache.store(accountId, ids, _clock.now());
    co_return ids;
}

QCoro::Task<QList<MailFolder>> GraphMailReader::folders(QString accessToken, QString accountId)
{
    FolderWalk walk;
    co_await _visit(accessToken, std::nullopt, 0, walk);
    // Roles only once the whole tree was read: a failed walk leaves the
    // cache as it was.
    const GraphFolderRoleIds roles = co_await _roles(std::move(accessToken), std::move(accountId));
    QList<MailFolder> folders;
    folders.reserve(walk.collected.size());
    for (const GraphFolder &folder : walk.collected)
        folders.append(MailFolder(folder.id, folder.displayName, roles.value(folder.id), true, folder.unreadItemCount));
    co_return familiarFolderOrder(std::move(folders));
}

QCoro::Task<MailItem> GraphMailReader::read(QString accessToken, MailItem item)
{
    if (!item.graphId() || item.graphId()->isEmpty() || item.uid() != 0 || item.validity() != 0)
        throw GraphMailException(codes::invalidGraphMessage);
    if (item.bodyLoaded())
        co_return item;
    QByteArray mime = co_await _api.mime(std::move(accessToken), *item.graphId());
    co_return co_await async::runOnWorker(decodedGraphMessage, std::move(item), std::move(mime), _parseMime);
}

} // namespace veltrano::graph
