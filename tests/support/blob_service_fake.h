#pragma once
// A small stand-in for the draft-attachment blob service on the HTTPS fake:
// GET "/v2/blobs/<id>" answers the stored bytes (404 when none), POST stores
// the body and acknowledges {"id", "size", "sha256"}. A request without the
// expected bearer token or draft-format header gets 401 or 400. Hostile
// answers for one path are scripted on `http()` with route().
//
//     test::BlobServiceFake blobs("token-1");
//     blobs.put(attachment.id(), bytes);
//     ... endpoint blobs.endpoint(), trusting TestCertificates' CA ...

#include "support/https_fake.h"

#include <QHash>

namespace veltrano::test {

class BlobServiceFake {
public:
    explicit BlobServiceFake(QString token);

    void put(const QString &id, const QByteArray &bytes) { _blobs.insert(id, bytes); }
    // "https://localhost:<port>".
    QString endpoint() const;
    static QString blobPath(const QString &id) { return QStringLiteral("/v2/blobs/") + id; }
    HttpsFake &http() { return _http; }
    QList<HttpsFake::Request> requests() const { return _http.requests(); }

private:
    HttpsFake::Reply _answer(const HttpsFake::Request &request);

    QString _token;
    QHash<QString, QByteArray> _blobs;
    HttpsFake _http;
};

} // namespace veltrano::test
