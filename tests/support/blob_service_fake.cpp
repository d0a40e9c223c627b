/*
 * Serves every request on the HTTPS fake through _answer, which reads and writes _blobs, the same
 * map put() fills, so bytes stored by a test and bytes stored by a POST are answered alike by GET.
 */
#include "support/blob_service_fake.h"

#include "core/crypto.h"
#include "core/encoding.h"

namespace veltrano::test {

BlobServiceFake::BlobServiceFake(QString token) : _token(std::move(token))
{
    _http.respond([this](const HttpsFake::Request &request) { return _answer(request); });
}

QString BlobServiceFake::endpoint() const
{
    return _http.url(QStringLiteral("/")).adjusted(QUrl::RemovePath).toString();
}

HttpsFake::Reply BlobServiceFake::_answer(const HttpsFake::Request &request)
{
    // The checks run in this order, so a request with a wrong token gets 401 even when its format
    // header is wrong as well.
    if (request.header("authorization") != "Bearer " + _token.toUtf8())
        return HttpsFake::Reply(401).body("unauthorised");
    if (request.header("x-veltrano-draft-format") != "4")
        return HttpsFake::Reply(400).body("unknown draft format");
    const QString prefix = QStringLiteral("/v2/blobs/");
    if (!request.path.startsWith(prefix))
        return HttpsFake::Reply(404);
    // The id is everything after the prefix, slashes included, and is empty for "/v2/blobs/"
    // itself.
    const QString id = request.path.mid(prefix.size());
    if (request.verb == "GET") {
        const auto found = _blobs.constFind(id);
        return found == _blobs.cend() ? HttpsFake::Reply(404).body("not found") : HttpsFake::Reply(200).body(*found);
    }
    if (request.verb == "POST") {
        // A POST to an id already stored replaces its bytes.
        _blobs.insert(id, request.body);
        const QByteArray digest = encoding::hexEncode(crypto::sha256(request.body)).toUtf8();
        return HttpsFake::Reply::json(200, R"({"id":")" + id.toUtf8() + R"(","size":)" +
                                               QByteArray::number(request.body.size()) + R"(,"sha256":")" + digest +
                                               R"("})");
    }
    return HttpsFake::Reply(405);
}

} // namespace veltrano::test
