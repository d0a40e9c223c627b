#pragma once
// The narrow Graph client of the provider drafts and the settings records:
// it creates a message from MIME text and lists the snapshot drafts of a
// folder with their marker headers. Stateless; every failure is a
// GraphMailException with one of the codes below or a GET transport code
// (those pass through unchanged).
//
// Listing reads at most 21 pages of at most 100 messages (2 MiB each), and
// one header request (128 KiB) per snapshot, at most 2,000 snapshots. A
// message with another subject, that is no draft, or without the
// snapshot-version header is ignored; a snapshot with malformed marker
// headers fails the whole listing, since skipping it would hide a version.

#include "mail/graph/graph_draft_record.h"
#include "mail/graph/graph_http_response.h"
#include "mail/graph/io_graph_draft_create_transport.h"
#include "mail/graph/graph_transports.h"

#include "core/json.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <memory>
#include <optional>

namespace veltrano::graph {

namespace draftCodes {
inline constexpr char invalidDraftMime[] = "invalid_draft_mime";
inline constexpr char draftOutcomeUnknown[] = "draft_outcome_unknown";
inline constexpr char invalidDraftResponse[] = "invalid_draft_response";
inline constexpr char invalidDraftIndex[] = "invalid_draft_index";
inline constexpr char draftIdentityCollision[] = "draft_identity_collision";
inline constexpr char draftHistoryLimit[] = "draft_history_limit";
inline constexpr char draftFolderTooLarge[] = "draft_folder_too_large";
inline constexpr char invalidDraftHeaders[] = "invalid_draft_headers";
} // namespace draftCodes

class GraphDraftApi {
public:
    static constexpr qint64 maxMimeBytes = 3'145'728;
    static constexpr int maxPages = 21;
    static constexpr qsizetype maxPageEntries = 100;
    static constexpr qsizetype maxRecords = 2000;
    static constexpr qint64 maxPageBytes = 2'097'152;
    static constexpr qint64 maxHeaderBytes = 131'072;
    static constexpr qsizetype maxHeaders = 256;
    static constexpr qsizetype maxParents = 16;

    GraphDraftApi(std::shared_ptr<GraphDraftCreateTransport> create, std::shared_ptr<GraphHttpTransport> http);

    // The new message's Graph id. Without a folder Graph places the message
    // in the Drafts folder.
    QCoro::Task<QString> createMime(QString accessToken, QString mime, std::optional<QString> folderId = std::nullopt);

    // The folder's snapshot drafts, sorted by uid ascending.
    QCoro::Task<QList<GraphDraftRecord>> records(QString accessToken, QString folderId);

    // 32-bit FNV-1a over the id's UTF-8 bytes; 0 becomes 1.
    static std::uint32_t stableUid(const QString &id);

    // The next-page rule of a listing of `folderId`: the Graph address rule
    // and the path /v1.0/me/mailFolders/<folderId>/messages or
    // /v1.0/me/mailFolders('<folderId>')/messages. The query is not examined.
    static bool safeDraftPage(const QUrl &uri, const QString &folderId);

    // The snapshot headers of one listed message: nothing when it carries no
    // snapshot-version header.
    static std::optional<GraphDraftRecord> recordFromHeaders(const QByteArray &body, const QString &id,
                                                             std::optional<QDateTime> createdDateTime);

private:
    QCoro::Task<std::optional<GraphDraftRecord>> _record(QString accessToken, QString id,
                                                         std::optional<QDateTime> createdDateTime);

    std::shared_ptr<GraphDraftCreateTransport> _create;
    std::shared_ptr<GraphHttpTransport> _http;
};

} // namespace veltrano::graph
