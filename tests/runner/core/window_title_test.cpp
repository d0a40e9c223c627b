/*
 * Checks that unreadTitle adds the em-dash unread suffix only for positive counts, and that
 * isInstanceTitle accepts only the bare base title or the base title followed by a well-formed
 * suffix with a count from 1 to 2147483647.
 */
#include "runner/core/runner_identity.h"
#include "runner/core/window_title.h"

#include <gtest/gtest.h>

namespace veltrano::runner {
namespace {

TEST(WindowTitle, UnreadSuffix)
{
    EXPECT_EQ(unreadTitle("Veltrano 1", 0), "Veltrano 1");
    // Negative counts are treated like zero, so no suffix is added.
    EXPECT_EQ(unreadTitle("Veltrano 1", -4), "Veltrano 1");
    EXPECT_EQ(unreadTitle("Veltrano 1", 1), "Veltrano 1 \xE2\x80\x94 1 unread");
    EXPECT_EQ(unreadTitle("Veltrano 1", 1234567), "Veltrano 1 \xE2\x80\x94 1234567 unread");
}

TEST(WindowTitle, InstanceTitles)
{
    // The base comes from windowTitle(), so these cases follow whatever title the program itself
    // uses.
    const std::string base = windowTitle();
    const struct {
        std::string title;
        bool matches;
    } cases[] = {
        {base, true},
        {unreadTitle(base, 3), true},
        {unreadTitle(base, 2147483647), true},
        {base + " \xE2\x80\x94 2147483648 unread", false},
        {base + " \xE2\x80\x94 0 unread", false},
        {base + " \xE2\x80\x94 03 unread", false},
        {base + " \xE2\x80\x94 1,000 unread", false},
        {base + " \xE2\x80\x94  unread", false},
        {base + " - 3 unread", false},
        {base + " \xE2\x80\x94 3 unread!", false},
        {base + "0", false},
        {"Veltrano 0.75.0+1", false},
        {unreadTitle("Veltrano 0.75.0+1", 3), false},
        {"", false},
    };
    // Each failure prints its title, so the failing case can be told apart.
    for (const auto &c : cases)
        EXPECT_EQ(isInstanceTitle(c.title, base), c.matches) << c.title;
}

} // namespace
} // namespace veltrano::runner
