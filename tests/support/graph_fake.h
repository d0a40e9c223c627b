#pragma once
// A Microsoft Graph mail service on the HTTPS fake: a mailbox
// (GraphFakeMailbox) answering the v1.0 mail routes, scripted one-shot
// answers in front of it (401, 429 with Retry-After, 503, a lost reply, a
// stall, anything HttpsFake::Reply can play), and the record of every
// request (verb, target, path, query, headers, body).
//
//     test::GraphFake graph;
//     test::ScopedServiceSettings settings(graph.serviceSettings());
//     graph.mailbox().addFolder({"inbox-id", "Inbox"}, "inbox");
//     graph.scriptNext(test::GraphFake::throttled("15"));
//     ... GraphMailApi reads through IoGraphHttpTransport ...
//     EXPECT_EQ(graph.requests().size(), 2);

#include "support/graph_fake_mailbox.h"
#include "support/https_fake.h"

#include <QList>

namespace veltrano::test {

class GraphFake {
public:
    GraphFake();

    GraphFakeMailbox &mailbox() { return _mailbox; }
    // The token the mailbox expects (see GraphFakeMailbox::accessToken).
    QString token() const { return _mailbox.accessToken; }

    // The next request gets `reply` instead of the mailbox's answer; with a
    // verb and an encoded path (as in the request target, without the
    // query), the next request to them. Scripts are used once, in order.
    void scriptNext(HttpsFake::Reply reply, const QByteArray &verb = {}, const QByteArray &encodedPath = {});
    // The next request (to the verb and path, when given) is answered by
    // the mailbox, which so applies any change, but its reply is lost: the
    // connection drops without an answer.
    void loseReplyAfterApplying(const QByteArray &verb = {}, const QByteArray &encodedPath = {});
    int scriptsLeft() const { return int(_scripts.size()); }

    static HttpsFake::Reply unauthorized();
    static HttpsFake::Reply throttled(const QByteArray &retryAfter);
    static HttpsFake::Reply throttledWithoutDelay();
    static HttpsFake::Reply unavailable();
    // Reads the request and drops the connection without an answer.
    static HttpsFake::Reply lost();

    QList<HttpsFake::Request> requests() const { return _https.requests(); }
    // Service settings with Graph (and every other service) on this fake.
    ServiceSettings serviceSettings() const { return _https.serviceSettings(); }
    quint16 port() const { return _https.port(); }
    // "https://localhost:<port>".
    QString origin() const;
    // An address on this fake: origin + encoded path and query.
    QUrl url(const QByteArray &encodedTarget) const;
    HttpsFake &https() { return _https; }

private:
    struct Script {
        HttpsFake::Reply reply;
        QByteArray verb;
        QByteArray encodedPath;
        bool applyFirst = false;
    };

    HttpsFake::Reply _answer(const HttpsFake::Request &request);

    HttpsFake _https;
    GraphFakeMailbox _mailbox;
    QList<Script> _scripts;
};

} // namespace veltrano::test
