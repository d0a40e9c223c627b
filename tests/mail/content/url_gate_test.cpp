#include "mail/content/url_gate.h"

#include <gtest/gtest.h>

namespace veltrano::content {
namespace {

TEST(UrlGate, AcceptsWebAddressesAndReturnsANormalisedUrl)
{
    const struct {
        QString text;
        const char *scheme;
        const char *host;
        int port;
    } cases[] = {
        {u"HTTPS://Example.COM/Path?q=1&r=%2F#frag"_qs, "https", "example.com", -1},
        {u"  http://a.example/x\u3000\n"_qs, "http", "a.example", -1},
        {u"https://a.example:65535/"_qs, "https", "a.example", 65535},
        {u"https://a.example:1"_qs, "https", "a.example", 1},
        {u"http://[2001:db8::1]:8080/"_qs, "http", "2001:db8::1", 8080},
        {u"http://127.0.0.1/a:b@c?d/e?f"_qs, "http", "127.0.0.1", -1},
        {u"https://a.example/caf%C3%A9"_qs, "https", "a.example", -1},
    };
    for (const auto &c : cases) {
        const std::optional<QUrl> url = safeWebUrl(c.text);
        ASSERT_TRUE(url) << c.text.toStdString();
        EXPECT_EQ(url->scheme(), QString::fromUtf8(c.scheme));
        EXPECT_EQ(url->host(), QString::fromUtf8(c.host));
        EXPECT_EQ(url->port(), c.port);
        // The text form that callers keep passes the gate again, unchanged.
        const QString text = webUrlText(*url);
        const std::optional<QUrl> again = safeWebUrl(text);
        ASSERT_TRUE(again) << text.toStdString();
        EXPECT_EQ(webUrlText(*again), text);
    }
    // Surrounding white space does not count towards the 4,096 units.
    const QString longest = u"https://a.example/"_qs + QString(4096 - 18, u'a');
    EXPECT_TRUE(safeWebUrl(u"  "_qs + longest + u"\t"_qs));
    EXPECT_FALSE(safeWebUrl(longest + u"a"_qs));
}

TEST(UrlGate, RefusesEverythingElse)
{
    const QString refused[] = {
        u"https://user@a.example/"_qs,
        u"https://@a.example/"_qs, // empty user information is still user information
        u"https://user:secret@a.example/"_qs,
        u"https:///path"_qs,
        u"https:a.example"_qs,
        u"https://a.example:0/"_qs,
        u"https://a.example:65536/"_qs,
        u"https://a.example:99999999999999999999/"_qs,
        u"javascript:alert(1)"_qs,
        u"JavaScript://a.example/%0Aalert(1)"_qs,
        u"data:text/html,<b>x</b>"_qs,
        u"file:///etc/passwd"_qs,
        u"mailto:someone@a.example"_qs,
        u"ftp://a.example/"_qs,
        u"https://a.exam\tple/"_qs,
        u"https://a.example/\u00a0x"_qs,
        u"https://a.example\\@b.example/"_qs,
        u"https://a.example/\u202egnp.exe"_qs,
        u"https://a.example/\u2067x"_qs,
        u"https://ex\u00e4mple.com/"_qs, // raw non-ASCII
        u"https://a.example/\u00e4"_qs,
        u"https://a.example/a b"_qs,
        u"https://a.example/%zz"_qs,
        u"https://a.example/{x}"_qs,
        u"https://[::1/"_qs,
        u"https://[1:2:3:4:5:6:7:8:9]/"_qs,
        u""_qs,
        u"https://"_qs,
    };
    for (const QString &text : refused)
        EXPECT_FALSE(safeWebUrl(text)) << text.toStdString();
}

} // namespace
} // namespace veltrano::content
