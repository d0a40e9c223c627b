#include "desktop_url_opener.h"

#include "recording_portal.h"
#include "support/async_test.h"
#include "support/private_session_bus.h"
#include "support/required_rig.h"
#include "url_recorder.h"

#include <QDesktopServices>
#include <QTimer>

#include <memory>
#include <optional>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace veltrano::runner {
namespace {

// Every scheme of the cases goes to the recorder instead of the desktop, so
// the test sees what would have reached it. The opener of the fixture has
// no session bus, so no portal: it goes to the desktop.
class DesktopUrlOpenerTest : public ::testing::Test {
protected:
    static inline const QStringList kSchemes{"https", "http", "file", "mailto", "veltrano", "javascript", "data"};

    void SetUp() override
    {
        for (const QString &scheme : kSchemes)
            QDesktopServices::setUrlHandler(scheme, &desktop, "open");
    }
    void TearDown() override
    {
        for (const QString &scheme : kSchemes)
            QDesktopServices::unsetUrlHandler(scheme);
    }

    static QDBusConnection noBus()
    {
        return QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("no-bus"));
    }

    test::UrlRecorder desktop;
    DesktopUrlOpener opener{noBus};
};

TEST_F(DesktopUrlOpenerTest, OnlyWebAddressesWithAHostReachTheDesktop)
{
    const struct {
        const char *address;
        bool opens;
    } cases[] = {
        {"https://help.example/a?b=c#d", true},
        {"http://example.com:8080/", true},
        {"https://127.0.0.1:4433/o/oauth2/v2/auth?state=s", true},
        {"file:///etc/passwd", false},
        {"mailto:ann@example.com", false},
        {"veltrano://oauth/microsoft?code=c", false},
        {"javascript:alert(1)", false},
        {"data:text/html,<b>x</b>", false},
        {"https:///no-host", false},
        {"//example.com/no-scheme", false},
        {"https://exa mple.com/", false},
        {"", false},
    };
    for (const auto &c : cases) {
        desktop.urls.clear();
        EXPECT_EQ(opener.open(QString::fromUtf8(c.address)), c.opens) << c.address;
        const QList<QUrl> reached = c.opens ? QList<QUrl>{QUrl(QString::fromUtf8(c.address))} : QList<QUrl>{};
        EXPECT_EQ(desktop.urls, reached) << c.address;
    }
}

// Where the session bus serves the portal's OpenURI the address goes there,
// in a message, and never to the desktop's command-line opener; a portal
// that refuses is not gone around. Only where nothing serves OpenURI does
// the desktop open it. The portal answers later: the call answers that the
// request is on its way, and what became of it is reported after, once.
TEST_F(DesktopUrlOpenerTest, ThePortalOpensWhereTheSessionBusHasOne)
{
    VELTRANO_REQUIRE_RIG(test::PrivateSessionBus::isInstalled(), "dbus-daemon is not installed");
    const QString address = QStringLiteral("https://127.0.0.1:4433/o/oauth2/v2/auth?state=St4te&code_challenge=Ch4l");
    using Answer = test::RecordingPortal::Answer;
    const struct {
        const char *name;
        bool bus;
        std::optional<Answer> portal; // nothing: no portal on the bus
        bool toPortal;
        bool opened;
    } cases[] = {
        {"a portal that opens", true, Answer::Opens, true, true},
        {"a portal that refuses", true, Answer::Refuses, true, false},
        {"a bus without a portal", true, std::nullopt, false, true},
        {"no session bus", false, std::nullopt, false, true},
    };
    for (const auto &c : cases) {
        test::PrivateSessionBus bus;
        ASSERT_TRUE(bus.started()) << c.name;
        std::unique_ptr<test::RecordingPortal> portal;
        if (c.portal) {
            portal = std::make_unique<test::RecordingPortal>(bus, *c.portal);
            ASSERT_TRUE(portal->served()) << c.name;
        }
        desktop.urls.clear();
        DesktopUrlOpener caller(c.bus ? std::function<QDBusConnection()>([&bus] { return bus.connect(QStringLiteral("caller")); })
                                      : std::function<QDBusConnection()>(noBus));
        QList<bool> reported;
        EXPECT_TRUE(caller.openReporting(address, [&reported](bool opened) { reported << opened; })) << c.name;
        ASSERT_TRUE(test::waitUntil([&] { return caller.portal().waiting() == 0; })) << c.name;
        EXPECT_EQ(reported, QList<bool>{c.opened}) << c.name;
        if (portal) {
            const QList<test::RecordingPortal::Call> calls = portal->calls();
            ASSERT_EQ(calls.size(), 1) << c.name;
            EXPECT_EQ(calls[0].parentWindow, QString()) << c.name;
            EXPECT_EQ(calls[0].uri, address) << c.name;
            EXPECT_TRUE(calls[0].options.isEmpty()) << c.name;
        }
        EXPECT_EQ(desktop.urls, c.toPortal ? QList<QUrl>{} : QList<QUrl>{QUrl(address)}) << c.name;
    }
}

// A portal that takes the request and never answers holds up neither the
// window nor the address: the event loop serves on while the answer is
// awaited, and when the wait ends the desktop opens the address.
TEST_F(DesktopUrlOpenerTest, APortalThatNeverAnswersLeavesTheWindowServingAndTheDesktopOpens)
{
    VELTRANO_REQUIRE_RIG(test::PrivateSessionBus::isInstalled(), "dbus-daemon is not installed");
    const QString address = QStringLiteral("https://127.0.0.1:4433/o/oauth2/v2/auth?state=St4te");
    test::PrivateSessionBus bus;
    ASSERT_TRUE(bus.started());
    test::RecordingPortal portal(bus, test::RecordingPortal::Answer::Never);
    ASSERT_TRUE(portal.served());
    DesktopUrlOpener caller([&bus] { return bus.connect(QStringLiteral("caller")); }, 2s);

    std::optional<QList<QUrl>> desktopAtTick;
    QTimer::singleShot(10ms, [&] { desktopAtTick = desktop.urls; });
    EXPECT_TRUE(caller.open(address));
    ASSERT_TRUE(test::waitUntil([&] { return !desktop.urls.isEmpty(); }));
    // The timer fired while the portal's answer was still awaited.
    EXPECT_EQ(desktopAtTick, QList<QUrl>{});
    EXPECT_EQ(desktop.urls, QList<QUrl>{QUrl(address)});
    EXPECT_EQ(portal.calls().size(), 1);
}

} // namespace
} // namespace veltrano::runner
