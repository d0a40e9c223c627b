#include "desktop_url_opener.h"

#include "url_recorder.h"

#include <QDesktopServices>

#include <gtest/gtest.h>

namespace veltrano::runner {
namespace {

// Every scheme of the cases goes to the recorder instead of the desktop, so
// the test sees what would have reached it.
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

    test::UrlRecorder desktop;
    DesktopUrlOpener opener;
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

} // namespace
} // namespace veltrano::runner
