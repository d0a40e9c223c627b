#pragma once
// An in-process server that plays a scripted conversation, for the paths a
// real server will not take on demand: a stalled greeting, a dropped
// connection at a chosen moment, odd but legal responses, refusals, bytes
// injected around a STARTTLS upgrade.
//
// It listens on 127.0.0.1 (or the address in the options), port 0, and
// plays one script per accepted connection. A script is plain text, one
// directive per line; blank lines and lines starting with '#' are skipped,
// and so is whitespace before a directive (so raw string literals may be
// indented). The C:/S:/X lines are the same as the clients' debug trace, so a
// captured session (secrets redacted) can be pasted in as a test.
//
//   C: <text>   the client must send <text> + CRLF, byte for byte.
//               "C:" alone expects an empty line.
//   S: <text>   the server sends <text> + CRLF (UTF-8).
//   R: <bytes>  the server sends raw bytes, nothing added; escapes
//               \r \n \t \\ \xHH. ("R: * OK hel" sends half a line.)
//   TLS         the server starts TLS on this connection (the server side of
//               STARTTLS) and goes on once the handshake completes.
//   WAIT        the server pauses until the test calls proceed().
//   X           the server closes the connection.
//   REPEAT <n> S: <text>   (or R: <bytes>) the server sends the line <n>
//               times, written as the client takes it (never much more than
//               1 MiB ahead), so a flood costs the test no memory. "{n}" in
//               the line stands for the copy's number, 1 to <n>.
//   SKIP <n>    the client sends <n> bytes that are taken unchecked (the
//               contents of a large literal).
//   PACE <bytes> <ms>   from here on the server takes at most <bytes> of
//               what the client sends every <ms> milliseconds, with small
//               socket buffers, so TCP flow control holds the client back:
//               a slow reader. "PACE 0" stops reading altogether.
//
// Consecutive S:/R: lines leave in one write, so "S: a1 OK Begin TLS"
// followed by "R: * injected\r\n" reaches the client in one segment, before
// the handshake. Everything else flushes first. A script that ends without X
// keeps the connection open and silent, but whatever the client sends then is
// a mismatch; a script that ends in WAIT (never proceeded) is a stalled peer
// that ignores everything it receives.
//
// Mismatches (a C: line that differs, bytes the client sends after its
// script ended or before a TLS handshake, the client closing while a C: line
// is expected, a connection beyond the scripts, a malformed directive) are
// recorded, not thrown; the connection is closed at the first mismatch. A
// test asserts on them:
//
//     test::ScriptedPeer peer(R"(
//         S: * OK ready
//         C: a1 NOOP
//         S: a1 OK done
//         X
//     )");
//     ... run the client against peer.host(), peer.port() ...
//     EXPECT_TRUE(peer.waitForFinished()) << peer.transcript();
//     EXPECT_EQ(peer.mismatches(), QStringList());

#include "support/async_test.h"
#include "support/test_certificates.h"

#include <QHostAddress>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

namespace veltrano::test {

struct ScriptedPeerOptions {
    enum class Transport {
        Plain,       // TCP; a TLS line upgrades later
        ImplicitTls, // TLS handshake as soon as the client connects
    };
    Transport transport = Transport::Plain;
    // The server's certificate and key (untrusted or wrong-host identities
    // test the client's refusals).
    QSslConfiguration tls = TestCertificates::instance().serverConfiguration();
    QHostAddress address = QHostAddress(QHostAddress::LocalHost);

    // A peer that starts TLS as soon as the client connects, with the
    // given identity.
    static ScriptedPeerOptions implicitTls(TestCertificates::Identity identity = TestCertificates::Identity::Trusted)
    {
        return {.transport = Transport::ImplicitTls, .tls = TestCertificates::instance().serverConfiguration(identity)};
    }
};

// Bytes as an R: line writes them (and as transcripts show them): CR, LF,
// backslash and other control bytes escaped.
QString scriptEscaped(QByteArrayView bytes);

class ScriptedPeer {
public:
    // Listens at once; `script` is played on the first connection.
    explicit ScriptedPeer(const QString &script, ScriptedPeerOptions options = {});
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer &) = delete;
    ScriptedPeer &operator=(const ScriptedPeer &) = delete;

    // The script for the next connection (the second, the third, ...).
    void addConnection(const QString &script);

    QString host() const;
    quint16 port() const;

    // True while a connection is held at a WAIT line.
    bool paused() const;
    // Lets a paused connection go on.
    void proceed();

    // Every script was played to its end (an open, silent connection after
    // the last line counts as the end) and nothing strayed from it.
    bool finished() const;
    // Spins the event loop until finished() or a mismatch; returns finished().
    bool waitForFinished(std::chrono::milliseconds watchdog = kWatchdog);

    QStringList mismatches() const;
    // Connections accepted so far.
    int connectionCount() const;
    // What happened on the wire, in the script format (one line per C:/S:,
    // control bytes escaped), with '#' notes for handshakes and closes:
    // the message to print when an assertion fails.
    QString transcript() const;

private:
    class Impl;
    std::unique_ptr<Impl> _impl;
};

} // namespace veltrano::test
