#pragma once
// Typed reads of the Graph v1.0 mail API: the signed-in identity, pages of
// folders and child folders, one folder, a well-known folder's id, pages of
// a folder's messages newest first, and one message's MIME text.
//
// Every address is built here and checked before sending; every answer is
// checked for its shape and bounds (graph_response_readers.h); a next-page
// link is followed only into the same listing. After HTTP 429 with a
// Retry-After of at most 15 s the request is repeated once, after waiting
// on the injected clock; the second answer is used whatever its status.
// Only status 200 succeeds; any other is "http_<status>" with the status.

#include "mail/graph/graph_address.h"
#include "mail/graph/graph_read_records.h"
#include "mail/graph/graph_transports.h"

#include "platform/clock.h"

#include <QCoroTask>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace veltrano::graph {

class GraphMailApi {
public:
    static constexpr qint64 pageBytes = 2'097'152;
    static constexpr qint64 smallBytes = 65'536;
    static constexpr qint64 mimeBytes = 26'214'400;
    static constexpr std::chrono::seconds maxThrottleWait{15};

    GraphMailApi(std::shared_ptr<GraphHttpTransport> transport, Clock &clock);

    QCoro::Task<GraphAccountIdentity> identity(QString accessToken);
    QCoro::Task<GraphPage<GraphFolder>> folders(QString accessToken, std::optional<QUrl> nextPage = std::nullopt);
    QCoro::Task<GraphPage<GraphFolder>> childFolders(QString accessToken, QString parentId,
                                                     std::optional<QUrl> nextPage = std::nullopt);
    QCoro::Task<GraphFolder> folder(QString accessToken, QString folderId);
    QCoro::Task<QString> wellKnownFolderId(QString accessToken, QString alias);
    QCoro::Task<GraphPage<GraphMessageSummary>> messages(QString accessToken, QString folderId,
                                                         std::optional<QUrl> nextPage, int pageSize);
    // The body bytes as received, undecoded (at most 26,214,400).
    QCoro::Task<QByteArray> mime(QString accessToken, QString messageId);

private:
    QCoro::Task<GraphHttpResponse> _get(QUrl uri, QString accessToken, qint64 maxBytes);
    // _get and the status test: the body of a 200 answer.
    QCoro::Task<QByteArray> _successBody(QUrl uri, QString accessToken, qint64 maxBytes);
    QCoro::Task<GraphPage<GraphFolder>> _folderPage(QString accessToken, QStringList segments, QUrl uri);
    // The first page of a listing, or the caller's next page once it passed
    // the page-link rule.
    QUrl _pageUri(const QUrl &firstPage, const QStringList &segments, const std::optional<QUrl> &nextPage) const;

    std::shared_ptr<GraphHttpTransport> _transport;
    Clock &_clock;
};

} // namespace veltrano::graph
