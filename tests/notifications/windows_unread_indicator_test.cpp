#include "notifications/windows_unread_indicator.h"
#include "runner/core/window_status_handler.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <vector>

namespace veltrano {
namespace {

TEST(WindowsUnreadIndicator, ReportsWhetherTheRunnerHandledEachCall)
{
    ChannelRegistry channels;
    const WindowsUnreadIndicator indicator(channels);
    EXPECT_FALSE(indicator.setUnreadCount(3));
    EXPECT_FALSE(indicator.alertNewMail());

    std::vector<std::pair<std::string, ChannelValue>> calls;
    channels.registerHandler("com.quendravolix.veltrano/window-status",
                             [&](const std::string &method, const ChannelValue &argument) {
                                 calls.emplace_back(method, argument);
                                 return ChannelReply{};
                             });
    EXPECT_TRUE(indicator.setUnreadCount(2'147'483'647));
    EXPECT_TRUE(indicator.alertNewMail());
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].first, "setUnreadCount");
    EXPECT_EQ(calls[0].second, ChannelValue(std::int64_t(2'147'483'647)));
    EXPECT_EQ(calls[1].first, "alertNewMail");
    EXPECT_EQ(calls[1].second, ChannelValue());

    channels.registerHandler("com.quendravolix.veltrano/window-status",
                             [](const std::string &, const ChannelValue &) {
                                 ChannelReply refused;
                                 refused.ok = false;
                                 refused.errorCode = "no-taskbar";
                                 return refused;
                             });
    EXPECT_FALSE(indicator.setUnreadCount(1));
    channels.registerHandler("com.quendravolix.veltrano/window-status",
                             [](const std::string &, const ChannelValue &) -> ChannelReply {
                                 throw std::runtime_error("window gone");
                             });
    EXPECT_FALSE(indicator.alertNewMail());
}

// Against the runner's own handler: the protocol's integer rules end to end.
TEST(WindowsUnreadIndicator, KeepsTheRunnersCountRules)
{
    struct Taskbar : runner::TaskbarPort {
        std::string title;
        void setTitle(const std::string &t) override { title = t; }
        bool clearOverlay() override { return true; }
        bool showOverlay(const std::string &) override { return true; }
        bool isMinimised() const override { return false; }
        bool isForeground() const override { return false; }
        void startFlash() override { ++flashes; }
        void stopFlash() override {}
        int flashes = 0;
    } taskbar;
    runner::WindowStatusHandler handler("Veltrano", taskbar);
    ChannelRegistry channels;
    const WindowsUnreadIndicator indicator(channels);
    EXPECT_TRUE(channels.invoke(WindowsUnreadIndicator::channelName, "setUnreadCount", std::int64_t(1)).unimplemented);
    EXPECT_FALSE(indicator.setUnreadCount(-5)) << "no handler";
    EXPECT_FALSE(indicator.setUnreadCount(2'147'483'648));
    EXPECT_FALSE(indicator.alertNewMail());

    channels.registerHandler(WindowsUnreadIndicator::channelName,
                             [&](const std::string &method, const ChannelValue &argument) {
                                 return handler.handle(method, argument);
                             });
    const struct {
        std::int64_t count;
        bool accepted;
        std::int32_t shown;
    } cases[] = {{3, true, 3}, {-5, true, 0}, {2'147'483'648, false, 0}, {-2'147'483'649, false, 0},
                 {2'147'483'647, true, 2'147'483'647}};
    for (const auto &c : cases) {
        EXPECT_EQ(indicator.setUnreadCount(c.count), c.accepted) << c.count;
        EXPECT_EQ(handler.lastUnreadCount(), c.shown) << c.count;
    }
    EXPECT_TRUE(indicator.alertNewMail());
    EXPECT_EQ(taskbar.flashes, 1);
}

} // namespace
} // namespace veltrano
