// The test Dovecot itself: one that cannot start is a failure its caller
// sees, never a signal that takes the test program (and the run around it)
// down with it.
#include "support/dovecot_server.h"
#include "support/required_rig.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace veltrano::test {
namespace {

TEST(DovecotRig, ADovecotThatCannotStartThrowsItsReasonAndLeavesTheCallerRunning)
{
    VELTRANO_REQUIRE_RIG(DovecotServer::isInstalled(), "dovecot is not installed");
    DovecotServer::Options options;
    // Dovecot reads its whole configuration before it listens, and ends
    // (exit code 89) on a setting it does not know: the master is gone, and
    // reaped, before the rig looks at it.
    options.extraConfig = "veltrano_no_such_setting = yes\n";
    std::string why;
    try {
        DovecotServer server(options);
    } catch (const std::runtime_error &failure) {
        why = failure.what();
    }
    EXPECT_THAT(why, ::testing::HasSubstr("veltrano_no_such_setting"));

    // The rig still starts a good server afterwards, in the same program.
    DovecotServer server;
    EXPECT_GT(server.implicitTlsPort(), 0);
}

} // namespace
} // namespace veltrano::test
