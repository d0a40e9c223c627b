// The window-status channel as the Linux host answers it: the title suffix
// always, the count on the launcher entry where the desktop has a launcher
// service (a dock on a private session bus hears it), "taskbar-unavailable"
// where it has none.
#include "dbus_launcher_entry.h"
#include "desktop_entry.h"
#include "host_window.h"

#include "launcher_updates.h"
#include "notifications/windows_unread_indicator.h"
#include "runner/core/runner_identity.h"
#include "support/async_test.h"
#include "support/private_session_bus.h"
#include "support/required_rig.h"

#include <QDBusMessage>

#include <gtest/gtest.h>

namespace veltrano::runner {
namespace {

const QString kSuffix = QString::fromUtf8(" \xE2\x80\x94 %1 unread");

ChannelReply call(HostWindow &window, const std::string &method, ChannelValue argument = {})
{
    return window.host().channels().invoke(WindowsUnreadIndicator::channelName, method, argument);
}

QString title(HostWindow &window) { return window.window().windowTitle(); }

QString base() { return QString::fromStdString(windowTitle()); }

// A dock on `bus` that records the launcher-entry updates in `dock`; true
// once the daemon has its match rule, so no later update is missed.
bool listenAsDock(test::PrivateSessionBus &bus, test::LauncherUpdates &dock)
{
    QDBusConnection listener = bus.connect(QStringLiteral("dock"));
    return listener.connect(QString(), QString(), QLatin1String(DBusLauncherEntry::kInterface),
                            QStringLiteral("Update"), &dock, SLOT(update(QString, QVariantMap))) &&
           listener.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                        QStringLiteral("/org/freedesktop/DBus"),
                                                        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")))
                   .type() == QDBusMessage::ReplyMessage;
}

TEST(HostWindowStatus, TheLauncherEntryCarriesTheCountOnASessionBus)
{
    VELTRANO_REQUIRE_RIG(test::PrivateSessionBus::isInstalled(), "dbus-daemon is not installed");
    test::PrivateSessionBus bus;
    ASSERT_TRUE(bus.started());
    test::LauncherUpdates dock;
    ASSERT_TRUE(listenAsDock(bus, dock));

    HostWindow window({}, std::make_unique<DBusLauncherEntry>(bus.connect(QStringLiteral("program")), desktopEntryId()));
    const struct {
        ChannelValue count;
        bool ok;
        QString title;
        // The update the dock hears: its count, or none.
        std::optional<qlonglong> shown;
    } cases[] = {
        {std::int64_t(3), true, base() + kSuffix.arg(3), 3},
        {std::int64_t(2147483648), false, base() + kSuffix.arg(3), std::nullopt},
        {std::string("3"), false, base() + kSuffix.arg(3), std::nullopt},
        {std::int64_t(0), true, base(), 0},
        {std::int64_t(2147483647), true, base() + kSuffix.arg(2147483647), 2147483647},
        {std::int64_t(-4), true, base(), 0},
    };
    int heard = 0;
    for (const auto &c : cases) {
        const ChannelReply reply = call(window, "setUnreadCount", c.count);
        EXPECT_EQ(reply.ok, c.ok);
        EXPECT_EQ(reply.errorCode, c.ok ? "" : "invalid-count");
        EXPECT_EQ(title(window), c.title);
        if (!c.shown)
            continue;
        ASSERT_TRUE(test::waitUntil([&] { return dock.updates.size() > heard; }));
        const test::LauncherUpdates::Update &update = dock.updates[heard++];
        EXPECT_EQ(update.applicationUri, QStringLiteral("application://veltrano.desktop"));
        EXPECT_EQ(update.properties.value(QStringLiteral("count")), QVariant::fromValue(*c.shown));
        EXPECT_EQ(update.properties.value(QStringLiteral("count-visible")).toBool(), *c.shown > 0);
    }
    EXPECT_TRUE(call(window, "alertNewMail").ok);
    EXPECT_TRUE(call(window, "other").unimplemented);
    test::waitUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(dock.updates.size(), heard) << "refused counts and other calls send nothing";
}

// The program's entry asks for its bus at the first update, not when the
// window is made, and keeps the connection it got.
TEST(HostWindowStatus, TheLauncherEntryConnectsAtItsFirstUpdate)
{
    VELTRANO_REQUIRE_RIG(test::PrivateSessionBus::isInstalled(), "dbus-daemon is not installed");
    test::PrivateSessionBus bus;
    ASSERT_TRUE(bus.started());
    test::LauncherUpdates dock;
    ASSERT_TRUE(listenAsDock(bus, dock));

    int connects = 0;
    HostWindow window({}, std::make_unique<DBusLauncherEntry>(
                              [&] {
                                  ++connects;
                                  return bus.connect(QStringLiteral("program"));
                              },
                              desktopEntryId()));
    EXPECT_EQ(connects, 0);
    EXPECT_TRUE(call(window, "setUnreadCount", std::int64_t(5)).ok);
    EXPECT_TRUE(call(window, "setUnreadCount", std::int64_t(0)).ok);
    EXPECT_EQ(connects, 1);
    ASSERT_TRUE(test::waitUntil([&] { return dock.updates.size() == 2; }));
    EXPECT_EQ(dock.updates[0].properties.value(QStringLiteral("count")), QVariant::fromValue(qlonglong(5)));
    EXPECT_EQ(dock.updates[1].properties.value(QStringLiteral("count")), QVariant::fromValue(qlonglong(0)));
}

TEST(HostWindowStatus, WithoutALauncherServiceOnlyTheTitleChanges)
{
    HostWindow window({}, std::make_unique<UnavailableLauncherEntry>());
    for (std::int64_t count : {3, 0}) {
        const ChannelReply reply = call(window, "setUnreadCount", count);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.errorCode, "taskbar-unavailable");
        EXPECT_EQ(reply.errorMessage, "Windows could not update the unread taskbar badge.");
        EXPECT_EQ(title(window), count ? base() + kSuffix.arg(count) : base());
    }
    EXPECT_TRUE(call(window, "alertNewMail").ok);

    // A bus connection that is not connected is no launcher service either,
    // whether it was given or asked for at the first update.
    DBusLauncherEntry unconnected(QDBusConnection(QStringLiteral("never-connected")), desktopEntryId());
    EXPECT_FALSE(unconnected.showCount(1));
    DBusLauncherEntry connectingLater([] { return QDBusConnection(QStringLiteral("never-connected")); },
                                      desktopEntryId());
    EXPECT_FALSE(connectingLater.showCount(1));
    EXPECT_FALSE(connectingLater.showCount(0));
}

} // namespace
} // namespace veltrano::runner
