#include "platform/loopback_http_server.h"

#include "core/errors.h"
#include "support/async_test.h"
#include "support/qt_printers.h"
#include "support/raw_http_exchange.h"

#include <QScopeGuard>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

using namespace std::chrono_literals;

namespace veltrano {
namespace {

using test::RawHttpExchange;
using test::waitUntil;

class LoopbackServerTest : public ::testing::Test {
protected:
    QList<QByteArray> targets;
    std::unique_ptr<LoopbackHttpServer> server;

    void start(LoopbackHttpLimits limits = {})
    {
        server = std::make_unique<LoopbackHttpServer>(
            [this](const net::HttpRequestHead &head) {
                if (head.target == "/fail")
                    throw StateError(QStringLiteral("The handler failed."));
                targets << head.method + ' ' + head.target;
                return LoopbackHttpAnswer{200, {{"X-Kind", "page"}}, "hello"};
            },
            limits);
        server->listen();
    }
    std::shared_ptr<RawHttpExchange> exchange(const QByteArray &request)
    {
        auto e = RawHttpExchange::start(server->port(), request);
        EXPECT_TRUE(waitUntil([&] { return e->finished(); }));
        return e;
    }
};

TEST_F(LoopbackServerTest, AnswersOneRequestPerConnectionOnTheLoopbackAddress)
{
    start();
    EXPECT_TRUE(server->isListening());
    EXPECT_NE(server->port(), 0);

    const auto answered = exchange("GET /page?a=b HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nGET /second HTTP/1.1\r\n\r\n");
    EXPECT_EQ(answered->status(), 200);
    EXPECT_EQ(answered->header("X-Kind"), "page");
    EXPECT_EQ(answered->header("Content-Length"), "5");
    EXPECT_EQ(answered->header("Connection"), "close");
    EXPECT_EQ(answered->body(), "hello");
    EXPECT_EQ(targets, (QList<QByteArray>{"GET /page?a=b"}));
}

TEST_F(LoopbackServerTest, RefusesMalformedOversizedAndSlowRequestsWithoutTheHandler)
{
    start({.maxHeadBytes = 256, .maxConnections = 8, .connectionDeadline = 200ms});
    EXPECT_EQ(exchange("GET /x HTTP/1.1\nHost: a\r\n\r\n")->status(), 400);
    EXPECT_EQ(exchange("GET /x HTTP/1.1\r\n\r\n").get()->status(), 200);
    const auto oversized = exchange(QByteArray(257, 'G'));
    EXPECT_EQ(oversized->status(), 431);
    EXPECT_EQ(oversized->body(), "");
    const auto slow = exchange("GET /x HTTP/1.1\r\nHost: a\r\n");
    EXPECT_TRUE(slow->connected());
    EXPECT_EQ(slow->response(), "");
    EXPECT_EQ(targets.size(), 1);
}

TEST_F(LoopbackServerTest, AFailingHandlerGets500AndTheServerGoesOn)
{
    start();
    EXPECT_EQ(exchange("GET /fail HTTP/1.1\r\n\r\n")->status(), 500);
    EXPECT_EQ(exchange("GET /page HTTP/1.1\r\n\r\n")->status(), 200);
    EXPECT_TRUE(server->isListening());
    EXPECT_EQ(targets, QList<QByteArray>{"GET /page"});
}

TEST_F(LoopbackServerTest, LimitsOpenConnectionsAndDropsThemAllOnClose)
{
    start({.maxHeadBytes = 256, .maxConnections = 2, .requestDeadline = 10s, .connectionDeadline = 10s});
    // Opened one after the other, so the first is the oldest.
    auto first = RawHttpExchange::start(server->port(), "GET /a HTTP/1.1\r\n");
    ASSERT_TRUE(waitUntil([&] { return server->openConnections() == 1; }));
    auto second = RawHttpExchange::start(server->port(), "GET /b HTTP/1.1\r\n");
    ASSERT_TRUE(waitUntil([&] { return server->openConnections() == 2; }));
    // At the cap, a newcomer takes the place of the oldest connection whose
    // request is incomplete, however much of it has arrived.
    EXPECT_EQ(exchange("GET /c HTTP/1.1\r\n\r\n")->status(), 200);
    ASSERT_TRUE(waitUntil([&] { return first->finished(); }));
    EXPECT_EQ(first->response(), "");

    // The other keeps its place and is answered once its request is whole.
    second->send("\r\n");
    ASSERT_TRUE(waitUntil([&] { return second->finished(); }));
    EXPECT_EQ(second->status(), 200);
    EXPECT_EQ(exchange("GET /d HTTP/1.1\r\n\r\n")->status(), 200);

    ASSERT_TRUE(waitUntil([&] { return server->openConnections() == 0; }));
    auto open = RawHttpExchange::start(server->port(), "GET /e HTTP/1.1\r\n");
    ASSERT_TRUE(waitUntil([&] { return server->openConnections() == 1; }));
    server->close();
    EXPECT_FALSE(server->isListening());
    ASSERT_TRUE(waitUntil([&] { return open->finished(); }));
    EXPECT_EQ(open->response(), "");
    const auto refused = exchange("GET /f HTTP/1.1\r\n\r\n");
    EXPECT_FALSE(refused->connected());
    EXPECT_EQ(targets, (QList<QByteArray>{"GET /c", "GET /b", "GET /d"}));
}

// Any local user can reach the port: connections that stay silent, or send
// a request line (and perhaps a header) and then nothing, opened again each
// time one is dropped, as many as the server holds at once, must not keep
// the browser's redirect out. Each is dropped when its request is not
// complete in time, and a connection that sends its request takes the place
// of the oldest incomplete one.
TEST_F(LoopbackServerTest, SilentAndIncompleteConnectionsCannotKeepTheRedirectOut)
{
    for (const QByteArray &sent : {QByteArray(), QByteArray("GET /x HTTP/1.1\r\n"),
                                   QByteArray("GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n")}) {
        SCOPED_TRACE(sent.toStdString());
        targets.clear();
        start();
        const int held = LoopbackHttpLimits{}.maxConnections;
        bool attacking = true;
        int dropped = 0;
        std::vector<std::shared_ptr<RawHttpExchange>> attackers;
        std::function<void()> reopen = [&] {
            if (!attacking)
                return;
            ++dropped;
            attackers.push_back(RawHttpExchange::start(server->port(), sent, reopen));
        };
        // On every way out: no more connections, and the open ones end before
        // they go (an exchange must not be destroyed while it can still finish).
        const auto stop = qScopeGuard([&] {
            attacking = false;
            server->close();
            waitUntil([&] {
                return std::all_of(attackers.begin(), attackers.end(), [](const auto &c) { return c->finished(); });
            });
        });
        for (int i = 0; i < held; ++i)
            attackers.push_back(RawHttpExchange::start(server->port(), sent, reopen));
        ASSERT_TRUE(waitUntil([&] { return server->openConnections() == held; }));

        const auto redirect = exchange("GET /oauth/google?state=s&code=c HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        EXPECT_EQ(redirect->status(), 200);
        EXPECT_EQ(targets, QList<QByteArray>{"GET /oauth/google?state=s&code=c"});

        // Incomplete ones are dropped without an answer, whether or not
        // anything else comes.
        const int before = dropped;
        ASSERT_TRUE(waitUntil([&] { return dropped >= before + held; }));
        for (const auto &connection : attackers)
            if (connection->finished())
                EXPECT_EQ(connection->response(), "");
        EXPECT_EQ(exchange("GET /again HTTP/1.1\r\n\r\n")->status(), 200);
    }
}

} // namespace
} // namespace veltrano
