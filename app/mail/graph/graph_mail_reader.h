#pragma once
// A Microsoft Graph mailbox in the application's own mail records: pages of
// message headers as MailItem values, the folder tree as MailFolder values
// with their roles, and one message read whole into a complete MailItem.
// The gateway owns one reader for its life and calls it with a current
// access token for every account whose provider is "microsoft_graph".
//
// A Graph message is known by its graphId (uid and validity 0); a Graph
// folder's path is its Graph folder id. Every id the reader hands out obeys
// the Graph id rule ("invalid_id" otherwise), so it can be sent back.
//
// Failures are GraphMailException codes: those of the read API pass through
// unchanged (404 answers to well-known folder lookups are the only ones
// absorbed), and the reader adds "folder_tree_too_deep", "too_many_folders",
// "repeated_folder_page", "invalid_graph_message" and "invalid_mime". A
// failed call changes no state.
//
// Requests within one call are strictly sequential. Decoding a message runs
// on a short-lived worker that gets copies of the header item, the bytes and
// the MIME parser.

#include "mail/graph/graph_folder_roles.h"
#include "mail/graph/graph_mail_api.h"
#include "mail/graph/graph_mime_message.h"
#include "domain/mail_folder.h"
#include "domain/mail_item.h"

#include "platform/clock.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace veltrano::graph {

class GraphMailReader {
public:
    static constexpr int defaultPageSize = 50;
    // The deepest visit of the folder walk: the top level is depth 0.
    static constexpr int maxFolderDepth = 16;
    static constexpr qsizetype maxFolders = 1000;
    // Pages one folder walk may read. Every page of a sound listing either
    // brings a new folder or ends a visit (at most 1,001 visits); pages that
    // bring nothing new and link on are where a hostile or looping service
    // would keep the walk busy forever, so the walk stops at this count.
    static constexpr int maxFolderPages = 3000;

    GraphMailReader(GraphMailApi api, Clock &clock, GraphMimeParser parseMime);

    // One page of the folder's message headers, newest first, bodies not
    // loaded; the page's next-page link, if any, goes back in as nextPage.
    QCoro::Task<GraphPage<MailItem>> headers(QString accessToken, QString folderId,
                                             std::optional<QUrl> nextPage = std::nullopt,
                                             int pageSize = defaultPageSize);

    // The account's whole folder tree (at most 1,000 folders, 16 levels below
    // the top level) with roles, in the familiar folder order.
    QCoro::Task<QList<MailFolder>> folders(QString accessToken, QString accountId);

    // One folder's details, exactly as the read API gives them.
    QCoro::Task<GraphFolder> folder(QString accessToken, QString folderId);

    // The item with its body, formatted body, recipients, reply context and
    // attachments; an item whose body is loaded comes back unchanged without
    // a request. The item must be a Graph message: a graphId, uid and
    // validity 0 ("invalid_graph_message").
    QCoro::Task<MailItem> read(QString accessToken, MailItem item);

    const GraphFolderRoleCache &roleCache() const { return _roleCache; }

private:
    struct FolderWalk;

    QCoro::Task<void> _visit(QString accessToken, std::optional<QString> parentId, int depth, FolderWalk &walk);
    QCoro::Task<GraphFolderRoleIds> _roles(QString accessToken, QString accountId);

    GraphMailApi _api;
    Clock &_clock;
    GraphMimeParser _parseMime;
    GraphFolderRoleCache _roleCache;
};

} // namespace veltrano::graph
