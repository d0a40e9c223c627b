#pragma once
// The requests of the Graph mail changes, checked before anything is sent:
// ids by the Graph id rule ("invalid_id"; a move checks the message id, then
// the destination), folder names by the folder name rule
// ("invalid_folder_name"; a rename checks the folder id first), MIME text
// by its size ("invalid_mime"). Each request has exactly one success status.

#include "mail/graph/graph_address.h"
#include "mail/graph/graph_mutation_method.h"

#include "core/json.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace veltrano::graph {

struct GraphMutationRequest {
    GraphMutationMethod method = GraphMutationMethod::Patch;
    QUrl uri;
    std::optional<json::Json> body; // an object, sent as compact JSON
    int successStatus = 200;
};

GraphMutationRequest moveRequest(const GraphEndpoint &endpoint, const QString &messageId, const QString &destinationId);
GraphMutationRequest setReadRequest(const GraphEndpoint &endpoint, const QString &messageId, bool read);
GraphMutationRequest setFlaggedRequest(const GraphEndpoint &endpoint, const QString &messageId, bool flagged);
GraphMutationRequest permanentDeleteRequest(const GraphEndpoint &endpoint, const QString &messageId);
GraphMutationRequest createFolderRequest(const GraphEndpoint &endpoint, const QString &name);
GraphMutationRequest renameFolderRequest(const GraphEndpoint &endpoint, const QString &folderId, const QString &name);
GraphMutationRequest deleteFolderRequest(const GraphEndpoint &endpoint, const QString &folderId);

// The folder name rule: the trimmed name has 1 to 255 units and no
// character U+0000 to U+001F or U+007F; the trimmed name is what is sent.
inline constexpr qsizetype maxGraphFolderNameLength = 255;
QString checkedFolderName(const QString &name);

// The body of a sendMail request: standard padded base64 without line
// breaks of the UTF-8 MIME text, which is 1 to 15,728,640 bytes.
inline constexpr qsizetype maxGraphSendMimeBytes = 15'728'640;
QByteArray sendMailBody(const QString &mime);
QUrl sendMailUri(const GraphEndpoint &endpoint);

} // namespace veltrano::graph
