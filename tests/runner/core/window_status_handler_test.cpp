/*
 * Tests the handler for window status calls against a recording taskbar. setUnreadCount accepts
 * only integers in the int32 range. It puts the count in the window title, clears the overlay for
 * zero or less, and shows it otherwise, stopping the flash when the count falls to zero from a
 * positive one. A failed overlay update returns taskbar-unavailable, but the title still changes.
 * The count is recorded only when the update succeeds, and reapplyBadge shows that recorded count.
 * alertNewMail flashes only when the window is minimised or not in front, and other method names
 * are not implemented.
 */
#include "runner/core/window_status_handler.h"

#include <gtest/gtest.h>

#include <vector>

namespace veltrano::runner {
namespace {

// Records what the handler asked of the window and the shell.
class RecordingTaskbar : public TaskbarPort {
public:
    // These flags decide whether clearOverlay and showOverlay succeed: clearing needs a taskbar
    // and a willing shell, and showing also needs the icon.
    bool hasTaskbar = true;
    bool hasIcon = true;
    bool shellRefuses = false;
    bool minimised = false;
    bool foreground = true;
    std::string title;
    std::vector<std::string> calls;

    void setTitle(const std::string &t) override { title = t; }
    bool clearOverlay() override
    {
        calls.push_back("clear");
        return hasTaskbar && !shellRefuses;
    }
    bool showOverlay(const std::string &description) override
    {
        calls.push_back("show " + description);
        return hasTaskbar && hasIcon && !shellRefuses;
    }
    bool isMinimised() const override { return minimised; }
    bool isForeground() const override { return foreground; }
    void startFlash() override { calls.push_back("flash"); }
    void stopFlash() override { calls.push_back("stop flash"); }
};

const std::string kBase = "Veltrano 0.76.116+252";
const std::string kDash = " \xE2\x80\x94 ";

// Reduces a reply to one comparable string: "not implemented", "null" or "value" on success, or
// the code and message on failure.
std::string describe(const ChannelReply &r)
{
    if (r.unimplemented)
        return "not implemented";
    if (r.ok)
        return std::holds_alternative<std::monostate>(r.value) ? "null" : "value";
    return r.errorCode + " / " + r.errorMessage;
}

TEST(WindowStatusHandler, SetUnreadCountTable)
{
    // Error replies as describe renders them: the code, a slash, then the message.
    const std::string invalid = "invalid-count / Unread count must be an integer.";
    const std::string unavailable = "taskbar-unavailable / Windows could not update the unread taskbar badge.";
    const struct {
        const char *name;
        ChannelValue argument;
        bool hasTaskbar;
        std::string reply;
        std::string title;
        std::vector<std::string> calls;
        // lastUnreadCount expected after the call; 5 means the setup count survived.
        std::int32_t last;
    } cases[] = {
        {"0", std::int64_t(0), true, "null", kBase, {"clear"}, 0},
        {"1", std::int64_t(1), true, "null", kBase + kDash + "1 unread", {"show 1 unread message"}, 1},
        {"2", std::int64_t(2), true, "null", kBase + kDash + "2 unread", {"show 2 unread messages"}, 2},
        {"99", std::int64_t(99), true, "null", kBase + kDash + "99 unread", {"show 99 unread messages"}, 99},
        {"100", std::int64_t(100), true, "null", kBase + kDash + "100 unread", {"show 100 unread messages"}, 100},
        {"-1", std::int64_t(-1), true, "null", kBase, {"clear"}, 0},
        {"int32 max", std::int64_t(2147483647), true, "null", kBase + kDash + "2147483647 unread",
         {"show 2147483647 unread messages"}, 2147483647},
        {"2147483648", std::int64_t(2147483648), true, invalid, "(unchanged)", {}, 5},
        {"-2147483649", std::int64_t(-2147483649), true, invalid, "(unchanged)", {}, 5},
        {"missing", ChannelValue(), true, invalid, "(unchanged)", {}, 5},
        {"bool", true, true, invalid, "(unchanged)", {}, 5},
        {"real", 3.0, true, invalid, "(unchanged)", {}, 5},
        {"text", std::string("3"), true, invalid, "(unchanged)", {}, 5},
        {"no taskbar, 3", std::int64_t(3), false, unavailable, kBase + kDash + "3 unread", {"show 3 unread messages"}, 5},
        {"no taskbar, 0", std::int64_t(0), false, unavailable, kBase, {"clear"}, 5},
    };
    for (const auto &c : cases) {
        RecordingTaskbar taskbar;
        taskbar.title = "(unchanged)";
        WindowStatusHandler handler(kBase, taskbar);
        // Each case starts from a count of 5, so an invalid or failed call can be seen leaving it
        // unchanged, and a fall to zero can be seen stopping the flash.
        handler.handle("setUnreadCount", std::int64_t(5));
        // Reset after the setup call, so title and calls show only the case's own effects.
        taskbar.title = "(unchanged)";
        taskbar.calls.clear();
        // Set after the setup call, so the setup count of 5 always succeeds.
        taskbar.hasTaskbar = c.hasTaskbar;
        EXPECT_EQ(describe(handler.handle("setUnreadCount", c.argument)), c.reply) << c.name;
        EXPECT_EQ(taskbar.title, c.title) << c.name;
        std::vector<std::string> expectedCalls = c.calls;
        // Falling from 5 to 0 stops a running flash after the badge is cleared.
        if (c.reply == "null" && c.last == 0)
            expectedCalls.push_back("stop flash");
        EXPECT_EQ(taskbar.calls, expectedCalls) << c.name;
        EXPECT_EQ(handler.lastUnreadCount(), c.last) << c.name;
    }
}

TEST(WindowStatusHandler, FlashStopsOnlyWhenTheCountFallsToZero)
{
    RecordingTaskbar taskbar;
    WindowStatusHandler handler(kBase, taskbar);
    // Going from zero to zero clears without stopping the flash; -4 after 3 counts as a fall to
    // zero.
    handler.handle("setUnreadCount", std::int64_t(0));
    handler.handle("setUnreadCount", std::int64_t(3));
    handler.handle("setUnreadCount", std::int64_t(-4));
    handler.handle("setUnreadCount", std::int64_t(0));
    EXPECT_EQ(taskbar.calls, (std::vector<std::string>{"clear", "show 3 unread messages", "clear", "stop flash", "clear"}));
}

TEST(WindowStatusHandler, FailedBadgeKeepsTheOlderCountForTheNextTaskbar)
{
    RecordingTaskbar taskbar;
    WindowStatusHandler handler(kBase, taskbar);
    EXPECT_TRUE(handler.handle("setUnreadCount", std::int64_t(2)).ok);
    taskbar.hasIcon = false;
    EXPECT_EQ(handler.handle("setUnreadCount", std::int64_t(7)).errorCode, "taskbar-unavailable");
    EXPECT_EQ(taskbar.title, kBase + kDash + "7 unread");
    // Without the icon a count of 0 still clears the badge.
    EXPECT_TRUE(handler.handle("setUnreadCount", std::int64_t(0)).ok);
    taskbar.hasIcon = true;
    EXPECT_TRUE(handler.handle("setUnreadCount", std::int64_t(4)).ok);
    taskbar.shellRefuses = true;
    EXPECT_EQ(handler.handle("setUnreadCount", std::int64_t(9)).errorCode, "taskbar-unavailable");
    taskbar.shellRefuses = false;
    taskbar.calls.clear();
    // The refused 9 was never recorded, so the badge comes back as 4, the last count the shell
    // accepted.
    handler.reapplyBadge();
    EXPECT_EQ(taskbar.calls, std::vector<std::string>{"show 4 unread messages"});
}

TEST(WindowStatusHandler, AlertFlashesOnlyInTheBackground)
{
    const struct {
        bool minimised, foreground, flashes;
    } cases[] = {{false, true, false}, {true, true, true}, {false, false, true}, {true, false, true}};
    // Only a window that is both in front and not minimised goes without a flash.
    for (const auto &c : cases) {
        RecordingTaskbar taskbar;
        taskbar.minimised = c.minimised;
        taskbar.foreground = c.foreground;
        WindowStatusHandler handler(kBase, taskbar);
        EXPECT_EQ(describe(handler.handle("alertNewMail", {})), "null");
        EXPECT_EQ(taskbar.calls, c.flashes ? std::vector<std::string>{"flash"} : std::vector<std::string>{});
    }
}

TEST(WindowStatusHandler, OtherMethodsAreNotImplemented)
{
    RecordingTaskbar taskbar;
    WindowStatusHandler handler(kBase, taskbar);
    // Names are matched exactly, with case, and an unknown method touches neither the title nor
    // the taskbar.
    for (const char *method : {"", "setunreadcount", "clearBadge"})
        EXPECT_EQ(describe(handler.handle(method, std::int64_t(1))), "not implemented") << method;
    EXPECT_TRUE(taskbar.calls.empty());
    EXPECT_EQ(taskbar.title, "");
}

} // namespace
} // namespace veltrano::runner
