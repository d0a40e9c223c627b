/*
 * Exercises LineSocket against ScriptedPeer servers. Each script is a list of directives: server
 * lines ("S:", sent with CRLF), expected client lines ("C:"), raw bytes ("R:"), pauses ("WAIT"),
 * TLS upgrades ("TLS") and closes ("X"). Each test connects, then drives the socket's connect,
 * readLine, readBytes, readSome, write and startTls tasks through test::runTask. Failures are
 * inspected through failureOf, which yields the NetError whose kind and stage the test checks.
 * Across the cases, every failure also leaves the socket in state Closed, and QElapsedTimer tells
 * a deadline expiry apart from an immediate failure.
 */
#include "core/net/line_socket.h"
#include "support/async_test.h"
#include "support/failure_of.h"
#include "support/scripted_peer.h"
#include "support/test_certificates.h"

#include <QElapsedTimer>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <functional>

using namespace std::chrono_literals;

namespace veltrano::net {
namespace {

using test::failureOf;
using test::ScriptedPeer;
using test::ScriptedPeerOptions;
using test::TestCertificates;
using Transport = ScriptedPeerOptions::Transport;

// Line bound for reads that are not testing the limit; it is far above any scripted line here.
constexpr qsizetype kLine = 1000;


// Connects and returns the socket, failing the test on any error.
std::unique_ptr<LineSocket> connectTo(const ScriptedPeer &peer, bool tls, QString host = QStringLiteral("127.0.0.1"))
{
    // The shared client TLS configuration: with it the peer's default identity passes the
    // handshake, while the Untrusted and WrongHost identities fail it.
    auto socket = std::make_unique<LineSocket>(TestCertificates::instance().clientConfiguration());
    // With tls true the handshake runs inside connect, and the 5 s deadline covers it as well.
    test::runTask(socket->connect(host, peer.port(), tls, 5s));
    return socket;
}

// Runs `task` and returns the NetError it must fail with.
TEST(LineSocket, ImplicitTlsExchangesLinesAndDeliversTheLastOneBeforeTheClose)
{
    // The handshake must succeed whether the peer is named by hostname or by IPv4 literal, so host
    // checking is exercised in both forms.
    for (const QString &host : {QStringLiteral("localhost"), QStringLiteral("127.0.0.1")}) {
        SCOPED_TRACE(host.toStdString());
        ScriptedPeer peer(R"(
            S: * OK ready
            C: a1 NOOP
            S: a1 OK done
            X
        )",
                          ScriptedPeerOptions::implicitTls());
        // Implicit TLS, so the socket is already Encrypted before the greeting is read.
        const auto socket = connectTo(peer, true, host);
        EXPECT_EQ(socket->state(), LineSocket::State::Encrypted);
        // readLine returns the line with its CRLF ending kept.
        EXPECT_EQ(test::runTask(socket->readLine(5s, kLine)), "* OK ready\r\n");
        test::runTask(socket->write("a1 NOOP\r\n", 5s));
        EXPECT_EQ(test::runTask(socket->readLine(5s, kLine)), "a1 OK done\r\n");
        // The peer has closed: the next read fails at once, not at its deadline.
        const NetError closed = failureOf<NetError>(socket->readLine(30s, kLine), 15s).value();
        EXPECT_EQ(closed.kind(), NetErrorKind::Closed);
        EXPECT_EQ(socket->state(), LineSocket::State::Closed);
        // waitForFinished confirms the peer played the script through its X; the transcript is
        // printed only on failure.
        EXPECT_TRUE(peer.waitForFinished()) << peer.transcript().toStdString();
    }
}

// Each case cuts the stream at a different point with WAIT, so one line spans two reads and
// readLine must join them rather than return a fragment.
TEST(LineSocket, LinesSplitAcrossReadsArriveWhole)
{
    struct Case {
        const char *name;
        const char *script;
        std::vector<QByteArray> lines;
    };
    // In "second line split", the first segment "a\r\nb" yields "a\r\n" at once and leaves "b"
    // buffered; "c\r\n" then completes "bc\r\n".
    const Case cases[] = {
        {"mid-line", "R: * OK hel\nWAIT\nR: lo\\r\\n", {"* OK hello\r\n"}},
        {"between CR and LF", "R: * OK\\r\nWAIT\nR: \\n", {"* OK\r\n"}},
        {"second line split", "R: a\\r\\nb\nWAIT\nR: c\\r\\n", {"a\r\n", "bc\r\n"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(QString::fromLatin1(c.script));
        const auto socket = connectTo(peer, false);
        // The lambda is invoked at once and its task is kept, so the reads are pending before the
        // peer is released; runTask drives the task to the end.
        auto reading = [](LineSocket *socket, size_t count) -> QCoro::Task<std::vector<QByteArray>> {
            std::vector<QByteArray> lines;
            for (size_t i = 0; i < count; ++i)
                lines.push_back(co_await socket->readLine(5s, kLine));
            co_return lines;
        }(socket.get(), c.lines.size());
        // Hold the rest back until the first part is in the client's hands.
        ASSERT_TRUE(test::waitUntil([&] { return peer.paused() && socket->bufferedBytes() > 0; }));
        peer.proceed();
        EXPECT_EQ(test::runTask(std::move(reading)), c.lines);
        // An empty mismatch list shows the client sent nothing the script did not expect.
        EXPECT_EQ(peer.mismatches(), QStringList());
    }
}

TEST(LineSocket, ALineOverTheBoundFailsWithLimit)
{
    struct Case {
        const char *name;
        const char *script;
        bool fits;
    };
    // Bound 16 bytes, LF included.
    const Case cases[] = {
        {"exactly the bound", "S: 0123456789abcd", true},
        {"one byte over", "S: 0123456789abcde", false},
        {"no line end yet, peer silent", "R: 0123456789abcdefghij", false},
    };
    // The silent case sends 20 bytes with no line end, so the bound is passed before any LF and
    // readLine cannot wait for one.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(QString::fromLatin1(c.script));
        const auto socket = connectTo(peer, false);
        if (c.fits) {
            // 14 characters plus CR and LF make exactly 16, which is accepted.
            EXPECT_EQ(test::runTask(socket->readLine(5s, 16)).size(), 16);
            continue;
        }
        // Fails as soon as the bound is passed, long before the deadline.
        const NetError error = failureOf<NetError>(socket->readLine(60s, 16), 15s).value();
        EXPECT_EQ(error.kind(), NetErrorKind::Limit);
        // Passing the bound closes the socket rather than leaving a half-read line in place.
        EXPECT_EQ(socket->state(), LineSocket::State::Closed);
    }
}

TEST(LineSocket, ReadsFromASilentPeerHitTheirDeadline)
{
    struct Case {
        const char *name;
        const char *script;
        std::function<QCoro::Task<QByteArray>(LineSocket &)> read;
    };
    // Partial bytes neither finish a line for readLine nor reach the 100 bytes readBytes wants,
    // and readSome has nothing at all, so each must wait out its 200 ms.
    const Case cases[] = {
        {"readLine, half a line buffered", "S: * OK\nR: * partial", [](LineSocket &s) { return s.readLine(200ms, kLine); }},
        {"readBytes, some bytes buffered", "S: * OK\nR: * partial", [](LineSocket &s) { return s.readBytes(100, 200ms); }},
        {"readSome, nothing buffered", "S: * OK", [](LineSocket &s) { return s.readSome(100, 200ms); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(QString::fromLatin1(c.script));
        const auto socket = connectTo(peer, false);
        // The greeting is read first, so the timer below measures only the read under test.
        EXPECT_EQ(test::runTask(socket->readLine(5s, kLine)), "* OK\r\n");
        QElapsedTimer elapsed;
        elapsed.start();
        const NetError error = failureOf<NetError>(c.read(*socket)).value();
        EXPECT_EQ(error.kind(), NetErrorKind::Timeout);
        EXPECT_EQ(error.stage(), NetStage::Read);
        // 190 leaves 10 ms of slack below the 200 ms deadline.
        EXPECT_GE(elapsed.elapsed(), 190);
        EXPECT_EQ(socket->state(), LineSocket::State::Closed);
    }
}

TEST(LineSocket, ARefusedPortFailsAtOnceNotAtTheDeadline)
{
    // Port 0 lets the system pick a free port; closing the server straight away leaves a port with
    // no listener, so connecting to it is refused.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();

    LineSocket socket(TestCertificates::instance().clientConfiguration());
    QElapsedTimer elapsed;
    elapsed.start();
    // The refusal must come from the connection error itself, long before the 60 s connect
    // deadline.
    const NetError error = failureOf<NetError>(socket.connect(QStringLiteral("127.0.0.1"), port, false, 60s), 90s).value();
    EXPECT_EQ(error.kind(), NetErrorKind::Refused);
    EXPECT_EQ(error.stage(), NetStage::Connect);
    EXPECT_LT(elapsed.elapsed(), 30'000); // half the deadline
    EXPECT_EQ(socket.state(), LineSocket::State::Closed);
}

// The TCP connection succeeds at once, but the peer never answers the handshake, so the connect
// deadline must end the attempt, reported at stage Tls rather than Connect.
TEST(LineSocket, TheConnectDeadlineCoversTheTlsHandshake)
{
    // A plain peer that never answers the client's hello.
    ScriptedPeer peer(QStringLiteral("WAIT"));
    LineSocket socket(TestCertificates::instance().clientConfiguration());
    QElapsedTimer elapsed;
    elapsed.start();
    const NetError error = failureOf<NetError>(socket.connect(peer.host(), peer.port(), true, 300ms)).value();
    EXPECT_EQ(error.kind(), NetErrorKind::Timeout);
    EXPECT_EQ(error.stage(), NetStage::Tls);
    EXPECT_GE(elapsed.elapsed(), 290);
    EXPECT_EQ(socket.state(), LineSocket::State::Closed);
}

TEST(LineSocket, UntrustedAndWrongHostCertificatesFailTheHandshake)
{
    using Identity = TestCertificates::Identity;
    struct Case {
        const char *name;
        Identity identity;
        bool implicit;
        const char *message;
    };
    const Case cases[] = {
        {"untrusted, implicit TLS", Identity::Untrusted, true, "The server's certificate is not trusted."},
        {"wrong host, implicit TLS", Identity::WrongHost, true, "The server's certificate was issued for another name."},
        {"untrusted, STARTTLS", Identity::Untrusted, false, "The server's certificate is not trusted."},
        {"wrong host, STARTTLS", Identity::WrongHost, false, "The server's certificate was issued for another name."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // implicitTls(identity) picks the server certificate; the STARTTLS cases switch the
        // transport to Plain, so the peer starts TLS only at its TLS directive.
        ScriptedPeerOptions options = ScriptedPeerOptions::implicitTls(c.identity);
        if (!c.implicit)
            options.transport = Transport::Plain;
        ScriptedPeer peer(c.implicit ? QStringLiteral("S: * OK") : QStringLiteral("S: * OK\nTLS\nS: * OK again"),
                          options);
        LineSocket socket(TestCertificates::instance().clientConfiguration());
        // Both paths yield one NetError; in the STARTTLS path the plain connect and greeting must
        // succeed before startTls fails.
        const NetError error = [&] {
            if (c.implicit)
                return failureOf<NetError>(socket.connect(peer.host(), peer.port(), true, 5s)).value();
            test::runTask(socket.connect(peer.host(), peer.port(), false, 5s));
            EXPECT_EQ(test::runTask(socket.readLine(5s, kLine)), "* OK\r\n");
            return failureOf<NetError>(socket.startTls(5s)).value();
        }();
        EXPECT_EQ(error.kind(), NetErrorKind::Tls);
        EXPECT_EQ(error.stage(), NetStage::Tls);
        // The message is the same for a given certificate problem whichever way TLS was entered.
        EXPECT_EQ(error.message(), QString::fromUtf8(c.message));
        EXPECT_EQ(socket.state(), LineSocket::State::Closed);
    }
}

TEST(LineSocket, BytesSentBeforeTheTlsUpgradeAreNeverDelivered)
{
    // Injected in the same segment as the answer to STARTTLS: the client has
    // them buffered when it upgrades and must drop them.
    ScriptedPeer peer(R"(
        S: * OK ready
        C: a1 STARTTLS
        S: a1 OK Begin TLS
        R: * injected\r\n
        TLS
        S: * after TLS
        C: a2 NOOP
        S: a2 OK done
    )");
    const auto socket = connectTo(peer, false);
    EXPECT_EQ(test::runTask(socket->readLine(5s, kLine)), "* OK ready\r\n");
    test::runTask(socket->write("a1 STARTTLS\r\n", 5s));
    EXPECT_EQ(test::runTask(socket->readLine(5s, kLine)), "a1 OK Begin TLS\r\n");
    // Waits until exactly the 12 injected bytes are buffered (sizeof counts the terminating NUL,
    // hence the minus one), so the upgrade surely starts with them in hand.
    ASSERT_TRUE(test::waitUntil([&] { return socket->bufferedBytes() == qsizetype(sizeof "* injected\r\n" - 1); }));
    test::runTask(socket->startTls(5s));
    EXPECT_TRUE(socket->isEncrypted());
    // startTls dropped the buffered plaintext, so the next line comes from inside the TLS session.
    EXPECT_EQ(socket->bufferedBytes(), 0);
    EXPECT_EQ(test::runTask(socket->readLine(5s, kLine)), "* after TLS\r\n");
    test::runTask(socket->write("a2 NOOP\r\n", 5s));
    EXPECT_EQ(test::runTask(socket->readLine(5s, kLine)), "a2 OK done\r\n");
    EXPECT_TRUE(peer.waitForFinished()) << peer.transcript().toStdString();
}

TEST(LineSocket, BytesArrivingDuringTheHandshakeFailItInsteadOfBeingDelivered)
{
    // Plain bytes that reach the client after it started its handshake land
    // in the TLS layer, which must reject them rather than pass them on.
    ScriptedPeer peer(R"(
        S: a1 OK Begin TLS
        WAIT
        R: * injected\r\n
        TLS
        S: * after TLS
    )");
    const auto socket = connectTo(peer, false);
    EXPECT_EQ(test::runTask(socket->readLine(5s, kLine)), "a1 OK Begin TLS\r\n");
    // The upgrade task is kept pending while the peer is paused; once released, the peer's plain
    // bytes reach the client during its handshake.
    auto upgrading = socket->startTls(5s);
    ASSERT_TRUE(test::waitUntil([&] { return peer.paused(); }));
    peer.proceed();
    // The failure is of kind Tls, not Timeout: the handshake rejects the bytes well within its 5
    // s.
    const NetError error = failureOf<NetError>(std::move(upgrading)).value();
    EXPECT_EQ(error.kind(), NetErrorKind::Tls);
    EXPECT_EQ(error.stage(), NetStage::Tls);
    EXPECT_EQ(socket->state(), LineSocket::State::Closed);
}

TEST(LineSocket, StartTlsDeadlineFiresWhenThePeerNeverHandshakes)
{
    // The peer acknowledges the upgrade and then waits without handshaking, so only the 300 ms
    // startTls deadline can end the attempt.
    ScriptedPeer peer(QStringLiteral("S: a1 OK Begin TLS\nWAIT"));
    const auto socket = connectTo(peer, false);
    EXPECT_EQ(test::runTask(socket->readLine(5s, kLine)), "a1 OK Begin TLS\r\n");
    const NetError error = failureOf<NetError>(socket->startTls(300ms)).value();
    EXPECT_EQ(error.kind(), NetErrorKind::Timeout);
    EXPECT_EQ(error.stage(), NetStage::Tls);
    EXPECT_EQ(socket->state(), LineSocket::State::Closed);
}

TEST(LineSocket, WriteDeadlineFiresWhenThePeerStopsReading)
{
    // The kernel completes the handshake for a connection that is never
    // accepted; once its buffers fill, nothing more leaves ours.
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    // With accepting paused the connection stays in the listener's backlog and nothing reads from
    // it.
    listener.pauseAccepting();
    LineSocket socket(TestCertificates::instance().clientConfiguration());
    test::runTask(socket.connect(QStringLiteral("127.0.0.1"), listener.serverPort(), false, 5s));
    // 64 MiB is far more than the socket buffers on both ends can hold, so the write cannot
    // complete and the 300 ms deadline must fire.
    const NetError error = failureOf<NetError>(socket.write(QByteArray(64 << 20, 'x'), 300ms)).value();
    EXPECT_EQ(error.kind(), NetErrorKind::Timeout);
    EXPECT_EQ(error.stage(), NetStage::Write);
    EXPECT_EQ(socket.state(), LineSocket::State::Closed);
}

TEST(LineSocket, AReadWaitsWhileAWriteGoesOut)
{
    // IMAP IDLE: the reader waits for untagged data while the writer sends DONE.
    ScriptedPeer peer(R"(
        C: DONE
        S: a1 OK IDLE terminated
    )",
                      ScriptedPeerOptions::implicitTls());
    const auto socket = connectTo(peer, true);
    // A readLine stays pending, as in IDLE, while the following calls run.
    auto reading = socket->readLine(5s, kLine);
    // A second read while one is pending is rejected with StateError, yet the write below is
    // allowed alongside the pending read.
    EXPECT_THROW(test::runTask(socket->readSome(10, 5s)), StateError);
    test::runTask(socket->write("DONE\r\n", 5s));
    // The pending read completes with the answer that the write provoked.
    EXPECT_EQ(test::runTask(std::move(reading)), "a1 OK IDLE terminated\r\n");
    EXPECT_TRUE(peer.waitForFinished()) << peer.transcript().toStdString();
}

TEST(LineSocket, LargeReadsOutgrowTheSocketBufferWithoutStalling)
{
    // A 3 MiB line is far larger than a socket's receive buffer, so readBytes must keep draining
    // across many fills within its 10 s.
    const QString payload(3 * 1024 * 1024, QLatin1Char('x'));
    ScriptedPeer peer(QStringLiteral("S: ") + payload + QStringLiteral("\nS: * tail"), ScriptedPeerOptions::implicitTls());
    const auto socket = connectTo(peer, true);
    // The extra 2 bytes are the CRLF the peer appends to the payload line.
    const QByteArray bytes = test::runTask(socket->readBytes(payload.size() + 2, 10s));
    EXPECT_EQ(bytes.size(), payload.size() + 2);
    EXPECT_TRUE(bytes.endsWith("xx\r\n"));
    // Bytes past the requested count stay buffered for the next read.
    EXPECT_EQ(test::runTask(socket->readLine(5s, kLine)), "* tail\r\n");
}

TEST(LineSocket, PendingOperationsFailClosedWhenTheSocketGoesAway)
{
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "aborted");
        // An empty script leaves the peer silent, so the read below can only end because of the
        // local socket.
        ScriptedPeer peer(QString{});
        auto socket = connectTo(peer, false);
        auto reading = socket->readLine(30s, kLine);
        // Destroying or aborting the socket must end the pending read with Closed long before its
        // 30 s deadline.
        if (destroy)
            socket.reset();
        else
            socket->abort();
        const NetError error = failureOf<NetError>(std::move(reading), 15s).value();
        EXPECT_EQ(error.kind(), NetErrorKind::Closed);
        // Only the abort case still has a socket; once aborted, it also fails writes with Closed.
        if (socket) {
            EXPECT_EQ(socket->state(), LineSocket::State::Closed);
            EXPECT_EQ(failureOf<NetError>(socket->write("x", 1s)).value().kind(), NetErrorKind::Closed);
        }
    }
}

} // namespace
} // namespace veltrano::net
