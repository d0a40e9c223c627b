/*
 * Pins down how the runner reads its command line. Wide arguments are converted with the program
 * name dropped and unconvertible ones kept as empty strings. The verify switch must match one
 * argument exactly. The launch link is the first argument whose scheme matches without regard to
 * case and has something after the colon.
 */
#include "runner/core/command_line.h"

#include <gtest/gtest.h>

namespace veltrano::runner {
namespace {

TEST(CommandLine, ArgumentsSkipTheProgramAndKeepBadOnesAsEmpty)
{
    const char16_t *argv[] = {u"C:\\Veltrano\\veltrano.exe", u"first", u"bad\xD800", u"\u2014", u""};
    EXPECT_EQ(argumentsFromWide(argv, 5), (std::vector<std::string>{"first", "", "\xE2\x80\x94", ""}));
    EXPECT_TRUE(argumentsFromWide(argv, 1).empty());
    EXPECT_TRUE(argumentsFromWide(nullptr, 0).empty());
}

TEST(CommandLine, VerifySwitchIsOneWholeCaseSensitiveArgument)
{
    EXPECT_TRUE(hasVerifySwitch({"a", "--verify-installation", "b"}));
    for (const char *other : {"--Verify-Installation", "--verify-installation=1", " --verify-installation", "-verify-installation"})
        EXPECT_FALSE(hasVerifySwitch({other})) << other;
}

TEST(CommandLine, LaunchLinkIsTheFirstArgumentInTheProgramsScheme)
{
    EXPECT_EQ(launchLinkIn({"--x", "VELTRANO://oauth/microsoft?code=1", "veltrano://b"}),
              "VELTRANO://oauth/microsoft?code=1");
    EXPECT_EQ(launchLinkIn({"veltrano:"}), std::nullopt);
    EXPECT_EQ(launchLinkIn({"veltranox://a", "mailto:a@b", "xveltrano://a", ""}), std::nullopt);
}

} // namespace
} // namespace veltrano::runner
