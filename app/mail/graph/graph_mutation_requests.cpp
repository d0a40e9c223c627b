/*
 * Builds each Graph mail change as a verb, an address, an optional one-key JSON body and its
 * single success status. Ids are checked while the address is assembled, so a bad id throws before
 * any request exists. Folder names and MIME text pass their own checks in this file. The private
 * helpers share the "v1.0/me" prefix and the body shape.
 */
#include "mail/graph/graph_mutation_requests.h"

#include "mail/graph/graph_id.h"
#include "mail/graph/graph_mail_exception.h"
#include "core/white_space.h"

namespace veltrano::graph {

using json::Json;

namespace {

const QString v1 = QStringLiteral("v1.0");
const QString me = QStringLiteral("me");

// The id is checked before anything is appended. An empty action gives the message itself, which
// is what the PATCH requests target.
QUrl messageAddress(const GraphEndpoint &endpoint, const QString &messageId, const QString &action = {})
{
    QStringList segments{v1, me, QStringLiteral("messages"), checkedGraphId(messageId)};
    if (!action.isEmpty())
        segments.append(action);
    return graphPathUri(endpoint, segments);
}

QUrl folderAddress(const GraphEndpoint &endpoint, const QString &folderId)
{
    return graphPathUri(endpoint, {v1, me, QStringLiteral("mailFolders"), checkedGraphId(folderId)});
}

// Nesting two calls gives {"flag":{"flagStatus":"flagged"}}.
Json object(const char *key, Json value)
{
    Json body = Json::object();
    body[key] = std::move(value);
    return body;
}

} // namespace

GraphMutationRequest moveRequest(const GraphEndpoint &endpoint, const QString &messageId, const QString &destinationId)
{
    // Building the URI in its own statement fixes the check order: a bad message id throws before
    // the destination id is looked at.
    QUrl uri = messageAddress(endpoint, messageId, QStringLiteral("move"));
    return {GraphMutationMethod::Post, std::move(uri),
            object("destinationId", json::fromQString(checkedGraphId(destinationId))), 201};
}

GraphMutationRequest setReadRequest(const GraphEndpoint &endpoint, const QString &messageId, bool read)
{
    return {GraphMutationMethod::Patch, messageAddress(endpoint, messageId), object("isRead", read), 200};
}

GraphMutationRequest setFlaggedRequest(const GraphEndpoint &endpoint, const QString &messageId, bool flagged)
{
    return {GraphMutationMethod::Patch, messageAddress(endpoint, messageId),
            object("flag", object("flagStatus", flagged ? "flagged" : "notFlagged")), 200};
}

GraphMutationRequest permanentDeleteRequest(const GraphEndpoint &endpoint, const QString &messageId)
{
    return {GraphMutationMethod::Post, messageAddress(endpoint, messageId, QStringLiteral("permanentDelete")), std::nullopt,
            204};
}

GraphMutationRequest createFolderRequest(const GraphEndpoint &endpoint, const QString &name)
{
    return {GraphMutationMethod::Post, graphPathUri(endpoint, {v1, me, QStringLiteral("mailFolders")}),
            object("displayName", json::fromQString(checkedFolderName(name))), 201};
}

GraphMutationRequest renameFolderRequest(const GraphEndpoint &endpoint, const QString &folderId, const QString &name)
{
    QUrl uri = folderAddress(endpoint, folderId);
    return {GraphMutationMethod::Patch, std::move(uri),
            object("displayName", json::fromQString(checkedFolderName(name))), 200};
}

GraphMutationRequest deleteFolderRequest(const GraphEndpoint &endpoint, const QString &folderId)
{
    return {GraphMutationMethod::Delete, folderAddress(endpoint, folderId), std::nullopt, 204};
}

QString checkedFolderName(const QString &name)
{
    // Trimming comes first, so "  Work  " is sent as "Work" and a name of only white space is
    // refused as empty.
    const QString trimmed = trimWhiteSpace(name).toString();
    if (trimmed.isEmpty() || trimmed.size() > maxGraphFolderNameLength || hasControlCharacter(trimmed))
        throw GraphMailException(codes::invalidFolderName);
    return trimmed;
}

QByteArray sendMailBody(const QString &mime)
{
    // The limit counts UTF-8 bytes, so non-ASCII text reaches it with fewer characters. Base64
    // then grows the body by a third: 15,728,640 bytes become 20,971,520 characters.
    const QByteArray bytes = mime.toUtf8();
    if (bytes.isEmpty() || bytes.size() > maxGraphSendMimeBytes)
        throw GraphMailException(codes::invalidMime);
    return bytes.toBase64();
}

QUrl sendMailUri(const GraphEndpoint &endpoint)
{
    return graphPathUri(endpoint, {v1, me, QStringLiteral("sendMail")});
}

} // namespace veltrano::graph
