#pragma once
// The addresses of the Graph reads, checked before anything is sent: ids by
// the Graph id rule ("invalid_id"), well-known aliases against the eight
// ("invalid_folder_alias"), message page sizes 1 to 100
// ("invalid_page_size").

#include "mail/graph/graph_address.h"

#include <QStringList>
#include <QUrl>

namespace veltrano::graph {

// The "$select" of every folder request.
inline constexpr char graphFolderFields[] = "id,displayName,parentFolderId,unreadItemCount,childFolderCount,totalItemCount";
inline constexpr char graphMessageFields[] = "id,subject,from,receivedDateTime,isRead,flag,hasAttachments,bodyPreview";
inline constexpr int maxGraphMessagePageSize = 100;

// A paged listing: the path its next-page links must keep (see
// validatedPageLink) and the address of its first page.
struct GraphListing {
    QStringList segments;
    QueryParameters firstPageQuery;

    QUrl firstPage(const GraphEndpoint &endpoint) const { return graphPathUri(endpoint, segments, firstPageQuery); }
};

GraphListing folderListing();
GraphListing childFolderListing(const QString &parentId);
GraphListing messageListing(const QString &folderId, int pageSize);

QUrl identityUri(const GraphEndpoint &endpoint);
QUrl folderUri(const GraphEndpoint &endpoint, const QString &folderId);
QUrl wellKnownFolderUri(const GraphEndpoint &endpoint, const QString &alias);
QUrl mimeUri(const GraphEndpoint &endpoint, const QString &messageId);

// "inbox", "drafts", "sentitems", "deleteditems", "junkemail", "archive",
// "outbox", "conversationhistory", in this order; compared exactly.
const QStringList &wellKnownFolderAliases();

} // namespace veltrano::graph
