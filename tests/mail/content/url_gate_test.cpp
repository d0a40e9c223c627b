#include "mail/content/url_gate.h"

#include <gtest/gtest.h>

#include <random>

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

// The memo answers common link shapes without parsing them; its answer must
// be the full gate's for every text, whichever way it takes.
std::optional<WebUrlGateMemo::Answer> fullGate(const QString &text)
{
    const std::optional<QUrl> url = safeWebUrl(text);
    if (!url)
        return std::nullopt;
    return WebUrlGateMemo::Answer{webUrlText(*url), url->scheme() == u"https"};
}

void expectSameAnswer(const QString &text)
{
    WebUrlGateMemo memo;
    const std::optional<WebUrlGateMemo::Answer> fast = memo(text);
    const std::optional<WebUrlGateMemo::Answer> full = fullGate(text);
    ASSERT_EQ(fast.has_value(), full.has_value()) << text.toStdString();
    if (full) {
        EXPECT_EQ(fast->text, full->text) << text.toStdString();
        EXPECT_EQ(fast->https, full->https) << text.toStdString();
    }
}

TEST(UrlGate, MemoAnswersAsTheFullGate)
{
    const QString cases[] = {
        u"https://click.e.shop.example/?qs=00b1&utm_source=news&utm_content=l41"_qs,
        u" http://a.example/path/to/x.png\n"_qs,
        u"https://a.example"_qs,
        u"https://a.example#top"_qs,
        u"https://a.example/a#b#c"_qs,
        u"https://a.example/a?b?c=/d:e@f!$&'()*+,;="_qs,
        u"https://a.example/%2F%3D%20%C3%A9"_qs,
        u"https://a.example/%2f"_qs, // lower-case escape
        u"https://a.example/%41%7E%2D"_qs, // escapes of unreserved characters
        u"https://a.example/%"_qs,
        u"https://a.example/%4"_qs,
        u"https://a.example/a/./b/../c"_qs,
        u"https://a.example/."_qs,
        u"https://a.example/.."_qs,
        u"https://a.example/.hidden/..x"_qs,
        u"https://a.example/?x=/../y#/./z"_qs,
        u"https://A.Example/"_qs,
        u"HTTPS://a.example/"_qs,
        u"hTtP://a.example/"_qs,
        u"\u00a0https://a.example/x\u2028"_qs,
        u"\uff48ttps://a.example/"_qs, // a full-width letter
        u"htt"_qs,
        u"https://a.example./"_qs,
        u"https://a..example/"_qs,
        u"https://.a.example/"_qs,
        u"https://-a.example/"_qs,
        u"https://a-.example/"_qs,
        u"https://xn--caf-dma.example/"_qs,
        u"https://a.xn--p1ai/"_qs,
        u"https://127.0.0.1/"_qs,
        u"https://0x7f.1/"_qs,
        u"https://1234/"_qs,
        u"https://a.1example/"_qs,
        u"https://localhost/"_qs,
        u"https://a.example:443/"_qs,
        u"https://a.example:/"_qs,
        u"https://user@a.example/"_qs,
        u"https://a_b.example/"_qs,
        u"https://"_qs + QString(64, u'a') + u".example/"_qs,
        u"https://a.example/"_qs + QString(4096 - 18, u'a'),
        u"https://a.example/"_qs + QString(4096 - 17, u'a'),
        u"https://a.example/[x]"_qs,
        u"https://a.example/a|b^c`d"_qs,
        u"https://a.example/\"x\""_qs,
        u"http:/a.example/"_qs,
        u"https:a.example"_qs,
    };
    for (const QString &text : cases)
        expectSameAnswer(text);

    // Random texts of the characters a link is made of.
    const QString alphabet = u"aZ09-._~!$&'()*+,;=:@/?#%2Fe[]"_qs;
    const QString hosts[] = {u"a.example"_qs, u"a-b.c.example"_qs, u"A.example"_qs, u"a.1"_qs, u"x.y."_qs};
    std::mt19937 random(54);
    for (int i = 0; i < 3000; ++i) {
        QString text = i % 2 ? u"https://"_qs : u"http://"_qs;
        text += hosts[random() % std::size(hosts)];
        const int length = int(random() % 12);
        for (int k = 0; k < length; ++k)
            text += alphabet[qsizetype(random() % alphabet.size())];
        expectSameAnswer(text);
    }
}

} // namespace
} // namespace veltrano::content
