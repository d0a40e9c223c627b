/*
 * Turns each typed read into one GET. A method builds its address from
 * GraphEndpoint::configured(), _successBody sends it through _get and keeps only the body of a 200
 * answer, and a reader from graph_response_readers.h checks that body's shape. Paged listings
 * choose their address in _pageUri, where a caller's next-page link goes through validatedPageLink
 * with the listing's own segments. _get repeats a throttled request once after sleeping on the
 * injected clock. The transport is shared, but the clock is held by reference, so it must outlive
 * the API.
 */
#include "mail/graph/graph_mail_api.h"

#include "mail/graph/graph_mail_exception.h"
#include "mail/graph/graph_read_requests.h"
#include "mail/graph/graph_response_readers.h"

namespace veltrano::graph {

GraphMailApi::GraphMailApi(std::shared_ptr<GraphHttpTransport> transport, Clock &clock)
    : _transport(std::move(transport)), _clock(clock)
{
}

QCoro::Task<GraphHttpResponse> GraphMailApi::_get(QUrl uri, QString accessToken, qint64 maxBytes)
{
    GraphHttpResponse response = co_await _transport->get(uri, accessToken, maxBytes);
    // Example: a 429 with a retryAfter of 3 s sleeps 3 s and asks again; a 429 with 20 s, or with
    // no retryAfter, is returned as it is and becomes "http_429" in _successBody.
    if (response.status == 429 && response.retryAfter && *response.retryAfter <= maxThrottleWait) {
        co_await _clock.sleep(*response.retryAfter);
        // There is no loop: each read makes at most two requests.
        response = co_await _transport->get(uri, accessToken, maxBytes);
    }
    co_return response;
}

QCoro::Task<QByteArray> GraphMailApi::_successBody(QUrl uri, QString accessToken, qint64 maxBytes)
{
    const GraphHttpResponse response = co_await _get(std::move(uri), std::move(accessToken), maxBytes);
    if (response.status != 200)
        throw GraphMailException::unexpectedStatus(response.status);
    co_return response.body;
}

QUrl GraphMailApi::_pageUri(const QUrl &firstPage, const QStringList &segments, const std::optional<QUrl> &nextPage) const
{
    // With no nextPage the listing's first page is read; a given link is used only as
    // validatedPageLink returns it for these segments, never as received.
    return nextPage ? validatedPageLink(*nextPage, segments, GraphEndpoint::configured()) : firstPage;
}

QCoro::Task<GraphAccountIdentity> GraphMailApi::identity(QString accessToken)
{
    // Identity answers are small: smallBytes caps the body at 64 KiB.
    co_return readIdentity(co_await _successBody(identityUri(GraphEndpoint::configured()), std::move(accessToken), smallBytes));
}

QCoro::Task<GraphPage<GraphFolder>> GraphMailApi::_folderPage(QString accessToken, QStringList segments, QUrl uri)
{
    const QByteArray body = co_await _successBody(std::move(uri), std::move(accessToken), pageBytes);
    // folders and childFolders share this path; each passes its own listing's segments to both
    // _pageUri and the reader.
    co_return readFolderPage(body, segments, GraphEndpoint::configured());
}

QCoro::Task<GraphPage<GraphFolder>> GraphMailApi::folders(QString accessToken, std::optional<QUrl> nextPage)
{
    const GraphListing listing = folderListing();
    QUrl uri = _pageUri(listing.firstPage(GraphEndpoint::configured()), listing.segments, nextPage);
    co_return co_await _folderPage(std::move(accessToken), listing.segments, std::move(uri));
}

QCoro::Task<GraphPage<GraphFolder>> GraphMailApi::childFolders(QString accessToken, QString parentId,
                                                               std::optional<QUrl> nextPage)
{
    const GraphListing listing = childFolderListing(parentId);
    QUrl uri = _pageUri(listing.firstPage(GraphEndpoint::configured()), listing.segments, nextPage);
    co_return co_await _folderPage(std::move(accessToken), listing.segments, std::move(uri));
}

QCoro::Task<GraphFolder> GraphMailApi::folder(QString accessToken, QString folderId)
{
    QUrl uri = folderUri(GraphEndpoint::configured(), folderId);
    co_return readFolder(co_await _successBody(std::move(uri), std::move(accessToken), smallBytes));
}

QCoro::Task<QString> GraphMailApi::wellKnownFolderId(QString accessToken, QString alias)
{
    QUrl uri = wellKnownFolderUri(GraphEndpoint::configured(), alias);
    co_return readWellKnownFolderId(co_await _successBody(std::move(uri), std::move(accessToken), smallBytes));
}

QCoro::Task<GraphPage<GraphMessageSummary>> GraphMailApi::messages(QString accessToken, QString folderId,
                                                                   std::optional<QUrl> nextPage, int pageSize)
{
    const GraphListing listing = messageListing(folderId, pageSize);
    QUrl uri = _pageUri(listing.firstPage(GraphEndpoint::configured()), listing.segments, nextPage);
    const QByteArray body = co_await _successBody(std::move(uri), std::move(accessToken), pageBytes);
    // folderId reaches the page reader as well as the listing address.
    co_return readMessagePage(body, folderId, listing.segments, GraphEndpoint::configured());
}

QCoro::Task<QByteArray> GraphMailApi::mime(QString accessToken, QString messageId)
{
    QUrl uri = mimeUri(GraphEndpoint::configured(), messageId);
    // No reader runs here: the bytes come back undecoded, capped at mimeBytes (25 MiB) by the
    // transport.
    co_return co_await _successBody(std::move(uri), std::move(accessToken), mimeBytes);
}

} // namespace veltrano::graph
