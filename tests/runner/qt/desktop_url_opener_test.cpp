#include "desktop_url_opener.h"

#include "recording_portal.h"
#include "support/async_test.h"
#include "support/private_session_bus.h"
#include "support/required_rig.h"
#include "xdg_open_stand_in.h"

#include <QRegularExpression>
#include <QTimer>

#include <memory>
#include <optional>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace veltrano::runner {
namespace {

// The opener of the fixture has no session bus, so no portal: it goes to
// xdg-open, which a stand-in plays. Each test makes its stand-in once its
// private buses have started: the stand-in takes PATH over.
class DesktopUrlOpenerTest : public ::testing::Test {
protected:
    static QDBusConnection noBus()
    {
        return QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("no-bus"));
    }

    // Opens `address` with `opener` and waits until every request it made
    // has ended: what it answered, and the outcomes it reported.
    static std::pair<bool, QList<bool>> openAndSettle(DesktopUrlOpener &opener, const QString &address)
    {
        QList<bool> reported;
        const bool taken = opener.openReporting(address, [&reported](bool opened) { reported << opened; });
        EXPECT_TRUE(test::waitUntil(
            [&] { return opener.portal().waiting() == 0 && opener.xdgOpen().running() == 0; }))
            << address.toStdString();
        return {taken, reported};
    }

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
    test::XdgOpenStandIn desktop;
    for (const auto &c : cases) {
        desktop.clearCalls();
        const auto [taken, reported] = openAndSettle(opener, QString::fromUtf8(c.address));
        EXPECT_EQ(taken, c.opens) << c.address;
        EXPECT_EQ(reported, c.opens ? QList<bool>{true} : QList<bool>{}) << c.address;
        const QList<QUrl> reached = c.opens ? QList<QUrl>{QUrl(QString::fromUtf8(c.address))} : QList<QUrl>{};
        EXPECT_EQ(desktop.calls(), reached) << c.address;
    }
}

// Without a portal the outcome is xdg-open's exit status: a failure within
// the settle time is not opened, a success is opened, and an opener still
// running when the settle time is over counts as opened without being
// waited for. Without xdg-open nothing is taken. What xdg-open prints
// (its complaint quotes the address, state included) never reaches ours.
TEST_F(DesktopUrlOpenerTest, WithoutAPortalXdgOpensExitIsTheOutcome)
{
    const QString address = QStringLiteral("https://127.0.0.1:4433/o/oauth2/v2/auth?state=St4te");
    enum class Opener { Exits3, Exits0, KeepsRunning, Missing };
    const struct {
        const char *name;
        Opener xdgOpen;
        std::chrono::milliseconds settle;
        bool taken;
        QList<bool> reported;
    } cases[] = {
        // A settle time far beyond the watchdog: only the exit can answer.
        {"exits 3 (no opener on this desktop)", Opener::Exits3, 1h, true, {false}},
        {"exits 0", Opener::Exits0, 1h, true, {true}},
        {"keeps running", Opener::KeepsRunning, 300ms, true, {true}},
        {"none on PATH", Opener::Missing, 1h, false, {}},
    };
    test::XdgOpenStandIn desktop;
    for (const auto &c : cases) {
        desktop.clearCalls();
        switch (c.xdgOpen) {
        case Opener::Exits3: desktop.exitsWith(3); break;
        case Opener::Exits0: desktop.exitsWith(0); break;
        case Opener::KeepsRunning: desktop.keepsRunning(); break;
        case Opener::Missing: desktop.missing(); break;
        }
        DesktopUrlOpener caller(noBus, {.xdgOpenSettle = c.settle});
        QList<bool> reported;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(caller.openReporting(address, [&reported](bool opened) { reported << opened; }), c.taken) << c.name;
        if (c.xdgOpen == Opener::KeepsRunning) {
            EXPECT_TRUE(test::waitUntil([&] { return !reported.isEmpty(); })) << c.name;
            EXPECT_FALSE(desktop.ended()) << c.name << ": reported only once the opener had ended";
            EXPECT_EQ(caller.xdgOpen().running(), 1) << c.name;
            desktop.release();
        }
        // Every opener started is reaped, and nothing more is reported.
        const bool reaped = test::waitUntil([&] { return caller.xdgOpen().running() == 0; });
        const std::string printed = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(reaped) << c.name;
        EXPECT_EQ(printed.find("St4te"), std::string::npos) << c.name << ": " << printed;
        EXPECT_EQ(reported, c.reported) << c.name;
        EXPECT_EQ(desktop.calls(), c.taken ? QList<QUrl>{QUrl(address)} : QList<QUrl>{}) << c.name;
    }
}

// Where the session bus serves the portal's OpenURI the address goes there,
// in a message, and never to xdg-open; the outcome is the Response on the
// request's handle. A refusal or a Response other than 0 is not gone
// around. Only where nothing serves OpenURI does xdg-open open it.
TEST_F(DesktopUrlOpenerTest, ThePortalsResponseOnItsRequestIsTheOutcome)
{
    VELTRANO_REQUIRE_RIG(test::PrivateSessionBus::isInstalled(), "dbus-daemon is not installed");
    const QString address = QStringLiteral("https://127.0.0.1:4433/o/oauth2/v2/auth?state=St4te&code_challenge=Ch4l");
    using Portal = test::RecordingPortal;
    const struct {
        const char *name;
        bool bus;
        std::optional<Portal::Script> portal; // nothing: no portal on the bus
        bool opened;
    } cases[] = {
        {"Response 0: done", true, Portal::responds(0), true},
        {"Response 1: cancelled by the person", true, Portal::responds(1), false},
        {"Response 2 to all: ended otherwise", true, Portal::responds(2, true), false},
        {"another request's Response 2, then its own 0", true,
         Portal::Script{.responses = {{.code = 2, .anotherRequest = true},
                                      {.code = 2, .toAll = true, .anotherRequest = true},
                                      {.code = 0}}},
         true},
        {"another client's Response 1 on its handle, then the portal's 0", true,
         Portal::Script{.responses = {{.code = 1, .fromAnotherClient = true}, {.code = 0}}}, true},
        {"an older portal's own handle, Response 2 repeated", true,
         Portal::Script{.responses = {{.code = 2}}, .ignoresToken = true}, false},
        {"taken, then no Response before its deadline", true, Portal::Script{}, true},
        {"a refusal of the call", true, Portal::Script{.reply = Portal::Reply::Refuses}, false},
        {"a bus without a portal", true, std::nullopt, true},
        {"no session bus", false, std::nullopt, true},
    };
    for (const auto &c : cases) {
        test::PrivateSessionBus bus;
        ASSERT_TRUE(bus.started()) << c.name;
        std::unique_ptr<Portal> portal;
        if (c.portal) {
            portal = std::make_unique<Portal>(bus, *c.portal);
            ASSERT_TRUE(portal->served()) << c.name;
        }
        test::XdgOpenStandIn desktop;
        DesktopUrlOpener caller(c.bus ? std::function<QDBusConnection()>([&bus] { return bus.connect(QStringLiteral("caller")); })
                                      : std::function<QDBusConnection()>(noBus),
                                {.portalResponse = 300ms});
        const auto [taken, reported] = openAndSettle(caller, address);
        EXPECT_TRUE(taken) << c.name;
        EXPECT_EQ(reported, QList<bool>{c.opened}) << c.name;
        if (portal) {
            const QList<Portal::Call> calls = portal->calls();
            ASSERT_EQ(calls.size(), 1) << c.name;
            EXPECT_EQ(calls[0].parentWindow, QString()) << c.name;
            EXPECT_EQ(calls[0].uri, address) << c.name;
            EXPECT_EQ(calls[0].options.keys(), QStringList{"handle_token"}) << c.name;
            // The last element of an object path.
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9_]+$"))
                            .match(calls[0].options.value(QStringLiteral("handle_token")).toString())
                            .hasMatch())
                << c.name;
        }
        EXPECT_EQ(desktop.calls(), portal ? QList<QUrl>{} : QList<QUrl>{QUrl(address)}) << c.name;
    }
}

// A portal that takes the request and never answers holds up neither the
// window nor the address: the event loop serves on while the answer is
// awaited, and when the wait ends xdg-open opens the address.
TEST_F(DesktopUrlOpenerTest, APortalThatNeverAnswersLeavesTheWindowServingAndTheDesktopOpens)
{
    VELTRANO_REQUIRE_RIG(test::PrivateSessionBus::isInstalled(), "dbus-daemon is not installed");
    const QString address = QStringLiteral("https://127.0.0.1:4433/o/oauth2/v2/auth?state=St4te");
    test::PrivateSessionBus bus;
    ASSERT_TRUE(bus.started());
    test::RecordingPortal portal(bus, {.reply = test::RecordingPortal::Reply::Never});
    ASSERT_TRUE(portal.served());
    test::XdgOpenStandIn desktop;
    DesktopUrlOpener caller([&bus] { return bus.connect(QStringLiteral("caller")); }, {.portalAnswer = 2s});

    std::optional<QList<QUrl>> desktopAtTick;
    QTimer::singleShot(10ms, [&] { desktopAtTick = desktop.calls(); });
    EXPECT_TRUE(caller.open(address));
    ASSERT_TRUE(test::waitUntil([&] { return !desktop.calls().isEmpty(); }));
    // The timer fired while the portal's answer was still awaited.
    EXPECT_EQ(desktopAtTick, QList<QUrl>{});
    EXPECT_EQ(desktop.calls(), QList<QUrl>{QUrl(address)});
    EXPECT_EQ(portal.calls().size(), 1);
}

} // namespace
} // namespace veltrano::runner
