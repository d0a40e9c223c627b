#pragma once
// An in-process HTTPS server for the application's outside services (OAuth
// token and user-information endpoints, Graph, autoconfiguration
// documents). It listens on 127.0.0.1, port 0, on a QSslServer presenting a
// test-CA identity, answers each request from scripted routes and records
// every request for assertions.
//
//     test::HttpsFake fake;
//     fake.route("POST", "/token", test::HttpsFake::Reply::json(200, R"({"access_token":"a"})"));
//     fake.route("GET", "/slow", test::HttpsFake::Reply(200).body("abc").stallBeforeHead());
//     ... point the code under test at fake.url("/token"), trusting
//         TestCertificates::instance().clientConfiguration() ...
//     ASSERT_EQ(fake.requests().size(), 1);
//     EXPECT_EQ(fake.requests()[0].form().queryItemValue("grant_type"), "refresh_token");
//
// A route answers every request to its verb and path (the query is not part
// of the match) with its replies in order; the last reply repeats. A request
// that matches no route goes to the responder when one is set (fakes of a
// whole service answer from their own state there), else gets 404. One request per connection: the server
// answers with "connection: close" and closes after the reply (a stalled
// reply keeps its connection open and silent until the fake is destroyed).
//
// Requests are read with bounds (64 KiB of head, 24 MiB of body, framed by
// content-length); a request past them is recorded as malformed and its
// connection dropped.

#include "core/service_settings.h"
#include "support/async_test.h"
#include "support/test_certificates.h"

#include <QByteArray>
#include <QList>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace veltrano::test {

class HttpsFake {
public:
    using Headers = QList<std::pair<QByteArray, QByteArray>>;

    // One scripted answer.
    class Reply {
    public:
        explicit Reply(int status = 200) : _status(status) {}

        static Reply json(int status, const QByteArray &body);
        // A 3xx with a location header (and a small body).
        static Reply redirect(int status, const QString &location);

        Reply &header(const QByteArray &name, const QByteArray &value);
        Reply &body(const QByteArray &bytes);
        // The body leaves in pieces of `size` bytes, `interval` apart.
        Reply &inChunks(qsizetype size, std::chrono::milliseconds interval = std::chrono::milliseconds(20));
        // HTTP/1.1 chunked transfer coding instead of a content-length.
        Reply &chunkedEncoding();
        // No content-length at all: the body ends when the server closes.
        Reply &closeDelimited();
        // Announces this content-length whatever the body's size.
        Reply &announcedLength(qint64 length);
        // Never answers (the head never comes).
        Reply &stallBeforeHead();
        // Sends the head and the first `bytes` of the body, then goes silent.
        Reply &stallAfterBodyBytes(qsizetype bytes);
        // Reads the request, then drops the connection without any answer.
        Reply &closeBeforeHead();

    private:
        friend class HttpsFake;
        enum class Framing { ContentLength, Chunked, CloseDelimited };
        int _status;
        Headers _headers;
        QByteArray _body;
        qsizetype _chunkSize = 0;
        std::chrono::milliseconds _interval{20};
        Framing _framing = Framing::ContentLength;
        std::optional<qint64> _announcedLength;
        bool _stallBeforeHead = false;
        bool _closeBeforeHead = false;
        std::optional<qsizetype> _stallAfter;
    };

    // One request as the server received it.
    struct Request {
        QByteArray verb;
        QByteArray target; // the request target as sent: encoded path and query
        QString path;     // decoded path, without the query
        QUrlQuery query;
        Headers headers;  // names as the client sent them
        QByteArray body;

        std::optional<QByteArray> header(QByteArrayView name) const; // without regard to case
        // The body read as application/x-www-form-urlencoded.
        QUrlQuery form() const;
    };

    explicit HttpsFake(TestCertificates::Identity identity = TestCertificates::Identity::Trusted);
    ~HttpsFake();
    HttpsFake(const HttpsFake &) = delete;
    HttpsFake &operator=(const HttpsFake &) = delete;

    // Replaces the replies of `verb` and `path`.
    void route(const QByteArray &verb, const QString &path, QList<Reply> replies);
    void route(const QByteArray &verb, const QString &path, Reply reply) { route(verb, path, QList<Reply>{reply}); }
    // Answers every request that no route matches.
    void respond(std::function<Reply(const Request &)> responder);
    // From now on each connection takes at most `bytes` of its request
    // every `interval`, with small socket buffers, so TCP flow control holds
    // the client back: a slow upload link. 0 bytes: the fake reads nothing.
    void readRequestsAt(qint64 bytes, std::chrono::milliseconds interval);

    quint16 port() const;
    // "https://<host>:<port><path>"; `host` may be "localhost" or "127.0.0.1"
    // (the certificate names both).
    QUrl url(const QString &path = QStringLiteral("/"), const QString &host = QStringLiteral("localhost")) const;

    QList<Request> requests() const;
    // Connections accepted (after their TLS handshake).
    int connectionCount() const;
    // Handshakes that failed (a client that refused the certificate).
    int failedHandshakes() const;
    // Problems with what clients sent (unreadable or oversized requests).
    QStringList malformed() const;

    // Every service base address on this fake ("https://localhost:<port>"),
    // the autoconfiguration documents at "/autoconfig/{domain}/config.xml"
    // and "/well-known/{domain}/config.xml", and the test CA trusted. Client
    // ids stay empty; tests set what they need.
    ServiceSettings serviceSettings() const;

    // Spins the event loop until `count` requests have arrived.
    bool waitForRequests(int count, std::chrono::milliseconds watchdog = kWatchdog) const;

private:
    class Impl;
    std::unique_ptr<Impl> _impl;
};

// Puts `settings` in force for its lifetime, then restores the previous ones.
class ScopedServiceSettings {
public:
    explicit ScopedServiceSettings(ServiceSettings settings) : _previous(ServiceSettings::setCurrent(std::move(settings))) {}
    ~ScopedServiceSettings() { ServiceSettings::setCurrent(std::move(_previous)); }
    ScopedServiceSettings(const ScopedServiceSettings &) = delete;
    ScopedServiceSettings &operator=(const ScopedServiceSettings &) = delete;

private:
    ServiceSettings _previous;
};

} // namespace veltrano::test
