#pragma once
// Tests against a real outside program (Dovecot, the aiosmtpd server, a
// private gnome-keyring) skip, saying why, when the program is missing on a
// developer's machine. Under CI (the CI environment variable set, as
// .ci/run does) scripts/test has installed them, so a missing program is a
// broken installation and fails the test instead: it must never turn a
// suite green. Every test that needs such a program goes through this one
// rule; scripts/test under CI also fails when any test skipped.
//
//     VELTRANO_REQUIRE_RIG(DovecotServer::isInstalled(), "dovecot is not installed");

#include <QtGlobal>

#include <gtest/gtest.h>

namespace veltrano::test {

inline bool runningUnderCi() { return !qEnvironmentVariableIsEmpty("CI"); }

} // namespace veltrano::test

// In a test body or SetUp(): skips (or under CI fails) the test unless
// `available`; `why` is streamed into the message.
#define VELTRANO_REQUIRE_RIG(available, why)                                                                  \
    do {                                                                                                       \
        if (!(available)) {                                                                                    \
            if (::veltrano::test::runningUnderCi())                                                            \
                GTEST_FAIL() << why << " (required when CI is set)";                                           \
            else                                                                                               \
                GTEST_SKIP() << why;                                                                           \
        }                                                                                                      \
    } while (false)
