#pragma once
// Strict readers of Graph JSON answers. Each takes the body bytes of a
// response that already passed its status test and fails with one fixed
// GraphMailException code (UTF-8, JSON, shape and bound failures alike):
//
//   list page, one folder, well-known folder id   "invalid_response"
//   a "@odata.nextLink" that is no string or URI  "invalid_next_page"
//   the signed-in identity                        "invalid_identity"
//   a move's answer                               "invalid_move_response"

#include "mail/graph/graph_address.h"
#include "mail/graph/graph_read_records.h"

#include "core/json.h"

#include <QByteArray>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace veltrano::graph {

inline constexpr qsizetype maxGraphPageEntries = 1000;
inline constexpr qsizetype maxGraphTextLength = 8192;
inline constexpr qsizetype maxIdentityAddressLength = 320;

// A list page before its entries are read: "value" is an array of at most
// 1,000 objects; "@odata.nextLink" is absent, null, or a string that parses
// as a URI (not yet checked against the listing: see validatedPageLink).
struct GraphPageDocument {
    json::Json entries; // an array of objects
    std::optional<QUrl> nextLink;
};
GraphPageDocument readGraphPageDocument(const QByteArray &body);

// One folder entry ("invalid_response"): required texts id and displayName
// of 1 to 8,192 units, the three counts integers of 0 or more.
GraphFolder parseGraphFolder(const json::Json &entry);
GraphPage<GraphFolder> readFolderPage(const QByteArray &body, const QStringList &expectedSegments,
                                      const GraphEndpoint &endpoint);
GraphFolder readFolder(const QByteArray &body);

// One message entry of a page requested for `folderId` ("invalid_response").
GraphMessageSummary parseMessageSummary(const json::Json &entry, const QString &folderId);
GraphPage<GraphMessageSummary> readMessagePage(const QByteArray &body, const QString &folderId,
                                               const QStringList &expectedSegments, const GraphEndpoint &endpoint);

// {"id": <Graph id>} ("invalid_response").
QString readWellKnownFolderId(const QByteArray &body);

// The trimmed "mail" when it is a string not blank after trimming, else the
// trimmed "userPrincipalName" when that is a string; at most 320 units and
// shaped like an address ("invalid_identity").
GraphAccountIdentity readIdentity(const QByteArray &body);

// {"id": <Graph id>, ...} answered to a move ("invalid_move_response").
QString readMovedMessageId(const QByteArray &body);

// The page-link rule for a next-page link of the listing whose path is
// `expectedSegments` (for example "v1.0", "me", "mailFolders", <id>,
// "messages"): the Graph address rule ("invalid_graph_url"), then the same
// decoded segments; or, for a five-segment listing of "messages" or
// "childFolders", the four segments "v1.0", "me", "mailFolders('<id>')" and
// that last segment, where <id> obeys the Graph id rule and equals the
// listing's folder id, or the listing was asked for by the alias "inbox".
// Anything else is "invalid_next_page". The link is returned unchanged.
QUrl validatedPageLink(const QUrl &link, const QStringList &expectedSegments, const GraphEndpoint &endpoint);

// ISO 8601 date and time (a date alone does not count), as UTC; a time
// without a zone is read as UTC. Invalid QDateTime otherwise.
QDateTime parseGraphDateTime(const QString &text);

} // namespace veltrano::graph
