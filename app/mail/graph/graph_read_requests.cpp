/*
 * Builds the paths and queries of the Graph reads. Paged listings return their segments and
 * first-page query as a GraphListing, so the page reader can later hold next-page links to the
 * same segments. Single reads return finished URIs. Ids are checked as they enter a path, so a bad
 * one throws before any address exists.
 */
#include "mail/graph/graph_read_requests.h"

#include "mail/graph/graph_id.h"
#include "mail/graph/graph_mail_exception.h"

namespace veltrano::graph {

namespace {

const QString v1 = QStringLiteral("v1.0");
const QString me = QStringLiteral("me");
const QString mailFolders = QStringLiteral("mailFolders");

// Only listings page, so a single-folder read drops "$top" but asks for the same fields.
QueryParameters folderQuery(bool paged)
{
    QueryParameters query;
    if (paged)
        query.append({QStringLiteral("$top"), QStringLiteral("100")});
    query.append({QStringLiteral("$select"), QString::fromLatin1(graphFolderFields)});
    return query;
}

} // namespace

const QStringList &wellKnownFolderAliases()
{
    static const QStringList aliases = {
        QStringLiteral("inbox"),     QStringLiteral("drafts"),  QStringLiteral("sentitems"),
        QStringLiteral("deleteditems"), QStringLiteral("junkemail"), QStringLiteral("archive"),
        QStringLiteral("outbox"),    QStringLiteral("conversationhistory"),
    };
    return aliases;
}

GraphListing folderListing()
{
    return GraphListing{{v1, me, mailFolders}, folderQuery(true)};
}

GraphListing childFolderListing(const QString &parentId)
{
    return GraphListing{{v1, me, mailFolders, checkedGraphId(parentId), QStringLiteral("childFolders")},
                        folderQuery(true)};
}

GraphListing messageListing(const QString &folderId, int pageSize)
{
    // This check runs before the page size test, so a bad id wins over a bad size. The unchanged
    // folderId is then placed in the path.
    checkedGraphId(folderId);
    if (pageSize < 1 || pageSize > maxGraphMessagePageSize)
        throw GraphMailException(codes::invalidPageSize);
    return GraphListing{{v1, me, mailFolders, folderId, QStringLiteral("messages")},
                        {{QStringLiteral("$top"), QString::number(pageSize)},
                         {QStringLiteral("$orderby"), QStringLiteral("receivedDateTime desc")},
                         {QStringLiteral("$select"), QString::fromLatin1(graphMessageFields)}}};
}

QUrl identityUri(const GraphEndpoint &endpoint)
{
    return graphPathUri(endpoint, {v1, me}, {{QStringLiteral("$select"), QStringLiteral("mail,userPrincipalName,displayName")}});
}

QUrl folderUri(const GraphEndpoint &endpoint, const QString &folderId)
{
    return graphPathUri(endpoint, {v1, me, mailFolders, checkedGraphId(folderId)}, folderQuery(false));
}

QUrl wellKnownFolderUri(const GraphEndpoint &endpoint, const QString &alias)
{
    // The alias bypasses the id rule but must equal a listed alias exactly, so "Inbox" is refused.
    // Only "id" is selected, the one field readWellKnownFolderId reads.
    if (!wellKnownFolderAliases().contains(alias))
        throw GraphMailException(codes::invalidFolderAlias);
    return graphPathUri(endpoint, {v1, me, mailFolders, alias}, {{QStringLiteral("$select"), QStringLiteral("id")}});
}

QUrl mimeUri(const GraphEndpoint &endpoint, const QString &messageId)
{
    return graphPathUri(endpoint, {v1, me, QStringLiteral("messages"), checkedGraphId(messageId), QStringLiteral("$value")});
}

} // namespace veltrano::graph
