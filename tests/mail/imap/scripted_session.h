#pragma once
// What the scripted ImapSession tests share: quick options trusting the
// test CA, a session connected to a peer, and the check that a peer played
// its whole script.

#include "mail/imap/imap_session.h"
#include "support/async_test.h"
#include "support/scripted_peer.h"
#include "support/test_certificates.h"

#include <gtest/gtest.h>

#include <memory>

namespace veltrano::imap::test_support {

using namespace std::chrono_literals;

// Deadlines far beyond what a scripted peer on loopback needs, even on a
// loaded machine under the sanitizers (a peer closes the connection at the
// first line its script does not expect, so a wrong script still fails at
// once). A test that checks a deadline sets that one itself; each stays
// below the tests' 60 s watchdog, so that a stall fails as the session's
// error.
inline SessionOptions fastOptions()
{
    SessionOptions options;
    options.tls = test::TestCertificates::instance().clientConfiguration();
    options.connectTimeout = 30s;
    options.responseTimeout = 30s;
    options.writeTimeout = 30s;
    return options;
}

// A session connected to the peer (its greeting read), with TLS from the
// first byte when the peer speaks it.
inline std::unique_ptr<ImapSession> connectedTo(const test::ScriptedPeer &peer, bool tls = true,
                                                SessionOptions options = fastOptions())
{
    auto session = std::make_unique<ImapSession>(options);
    test::runTask(session->connect(peer.host(), peer.port(), tls));
    return session;
}

inline void expectPlayed(test::ScriptedPeer &peer)
{
    EXPECT_TRUE(peer.waitForFinished()) << peer.transcript().toStdString();
    EXPECT_EQ(peer.mismatches(), QStringList()) << peer.transcript().toStdString();
}

} // namespace veltrano::imap::test_support
