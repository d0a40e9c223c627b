// The scripted peer is what protocol tests trust to say "the client sent
// exactly this": these cases make sure it notices when a client does not.
#include "core/net/line_socket.h"
#include "support/async_test.h"
#include "support/scripted_peer.h"
#include "support/test_certificates.h"

#include <gtest/gtest.h>

#include <functional>

using namespace std::chrono_literals;

namespace veltrano::net {
namespace {

using test::ScriptedPeer;
using test::TestCertificates;

// Connects in plain text and writes each chunk in order. It then reads with short deadlines until
// a NetError, whether from a close or a timeout, so it returns however the peer ends.
QCoro::Task<void> session(quint16 port, QList<QByteArray> writes)
{
    LineSocket socket(TestCertificates::instance().clientConfiguration());
    co_await socket.connect(QStringLiteral("127.0.0.1"), port, false, 5s);
    for (const QByteArray &bytes : writes)
        co_await socket.write(bytes, 5s);
    // Wait for the peer's verdict: it either closes or stays silent.
    try {
        // The loop ends only by an exception; any line the peer sends is discarded.
        while (true)
            co_await socket.readLine(300ms, 1000);
    } catch (const NetError &) {
    }
}

TEST(ScriptedPeer, RecordsEveryWayAClientCanStrayFromTheScript)
{
    struct Case {
        const char *name;
        const char *script;
        QList<QByteArray> writes;
        const char *mismatch; // nullptr: the client kept to the script
    };
    // "LF without CR" shows that the peer compares exact bytes, line ending included; "a malformed
    // script" needs no writes because the script itself is rejected.
    const Case cases[] = {
        {"kept to the script", "C: a1 NOOP\nS: a1 OK\n", {"a1 NOOP\r\n"}, nullptr},
        {"another line", "C: a1 NOOP\nS: a1 OK", {"a1 LOGOUT\r\n"}, "expected C: a1 NOOP\\r\\n but the client sent C: a1 LOGOUT\\r\\n"},
        {"LF without CR", "C: a1 NOOP\nS: a1 OK", {"a1 NOOP\n"}, "but the client sent C: a1 NOOP\\n"},
        {"more than the script", "C: a1 NOOP", {"a1 NOOP\r\na2 NOOP\r\n"}, "more than the script: a2 NOOP\\r\\n"},
        {"bytes before a TLS line", "C: a1 STARTTLS\nTLS", {"a1 STARTTLS\r\na2 NOOP\r\n"}, "before the TLS handshake"},
        {"closed while a line is expected", "C: a1 NOOP\nC: a2 NOOP", {"a1 NOOP\r\n"}, "closed the connection; expected C: a2 NOOP"},
        {"a malformed script", "Q: what", {}, "unknown directive"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(QString::fromLatin1(c.script));
        // The client session runs to completion before the peer's verdict is checked.
        test::runTask(session(peer.port(), c.writes));
        if (!c.mismatch) {
            EXPECT_TRUE(peer.waitForFinished()) << peer.transcript().toStdString();
            EXPECT_EQ(peer.mismatches(), QStringList());
            continue;
        }
        // Mismatches may be recorded after the session returns, so they are polled for rather than
        // read once.
        ASSERT_TRUE(test::waitUntil([&] { return !peer.mismatches().isEmpty(); })) << peer.transcript().toStdString();
        EXPECT_TRUE(peer.mismatches().join(QLatin1Char('\n')).contains(QLatin1String(c.mismatch)))
            << peer.mismatches().join(QLatin1Char('\n')).toStdString();
        // A peer that recorded a mismatch never counts as finished.
        EXPECT_FALSE(peer.finished());
    }
}

TEST(ScriptedPeer, PlaysOneScriptPerConnectionAndRefusesExtraConnections)
{
    ScriptedPeer peer(QStringLiteral("S: first\nX"));
    // Each accepted connection plays the next queued script, in order.
    peer.addConnection(QStringLiteral("S: second\nX"));
    auto greeting = [&peer]() -> QCoro::Task<QByteArray> {
        LineSocket socket(TestCertificates::instance().clientConfiguration());
        co_await socket.connect(peer.host(), peer.port(), false, 5s);
        co_return co_await socket.readLine(5s, 100);
    };
    EXPECT_EQ(test::runTask(greeting()), "first\r\n");
    EXPECT_EQ(test::runTask(greeting()), "second\r\n");
    EXPECT_TRUE(peer.waitForFinished()) << peer.transcript().toStdString();
    // A third connection has no script left: the client sees a NetError, and the peer counts the
    // connection and records it as a mismatch.
    EXPECT_THROW(test::runTask(greeting()), NetError);
    EXPECT_EQ(peer.connectionCount(), 3);
    EXPECT_EQ(peer.mismatches(), QStringList{QStringLiteral("connection 3: a connection beyond the scripts")});
}

} // namespace
} // namespace veltrano::net
