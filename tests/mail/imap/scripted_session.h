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

inline SessionOptions fastOptions()
{
    SessionOptions options;
    options.tls = test::TestCertificates::instance().clientConfiguration();
    options.connectTimeout = 5s;
    options.responseTimeout = 5s;
    options.writeTimeout = 5s;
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
