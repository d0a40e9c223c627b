/*
 * Tests the address and identifier checks that run before any Graph request. obeysGraphAddressRule
 * and requireGraphUri give the same verdict on each URL. A URL is accepted only over https, with
 * the endpoint's host in any letter case, the endpoint's exact port, no user info and no fragment.
 * graphPathUri keeps each id as one percent-encoded path segment and form-encodes the query.
 * isGraphAccessToken and isGraphId bound length and character set. The throwing forms report
 * refusals as GraphMailException codes, and the case tables check each code.
 */
#include "mail/graph/graph_address.h"
#include "mail/graph/graph_id.h"
#include "mail/graph/graph_mail_exception.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace veltrano::graph {
namespace {

const GraphEndpoint production{QStringLiteral("graph.example.net"), 443};
const GraphEndpoint local{QStringLiteral("localhost"), 41234};

TEST(GraphAddressRule, AcceptsOnlyTheEndpointOverHttps)
{
    struct Case {
        const char *uri;
        // A reference is enough here because it binds to one of the two namespace-scope endpoints,
        // which outlive the array.
        const GraphEndpoint &endpoint;
        bool accepted;
    };
    const Case cases[] = {
        {"https://graph.example.net/v1.0/me", production, true},
        {"https://GRAPH.Example.NET/v1.0/me", production, true},
        {"https://graph.example.net:443/v1.0/me?$top=5&x=%2F", production, true},
        {"http://graph.example.net/v1.0/me", production, false},
        {"https://graph.example.net.evil/v1.0/me", production, false},
        {"https://other.example.net/v1.0/me", production, false},
        {"https://graph.example.net:8443/v1.0/me", production, false},
        {"https://user@graph.example.net/v1.0/me", production, false},
        {"https://user:pw@graph.example.net/v1.0/me", production, false},
        {"https://@graph.example.net/v1.0/me", production, false},
        {"https://graph.example.net/v1.0/me#part", production, false},
        {"https://graph.example.net/v1.0/me#", production, false},
        {"/v1.0/me", production, false},
        {"https://localhost:41234/v1.0/me", local, true},
        {"https://localhost/v1.0/me", local, false},
        {"https://localhost:41235/v1.0/me", local, false},
    };
    for (const Case &c : cases) {
        // Each URL is parsed in StrictMode, so any refusal below comes from the address rule
        // itself and not from lenient parsing.
        const QUrl uri(QString::fromUtf8(c.uri), QUrl::StrictMode);
        // The boolean check and the throwing check must agree on every case. The URI is streamed
        // so a failure names it.
        EXPECT_EQ(obeysGraphAddressRule(uri, c.endpoint), c.accepted) << c.uri;
        if (c.accepted) {
            EXPECT_NO_THROW(requireGraphUri(uri, c.endpoint)) << c.uri;
        } else {
            try {
                // ADD_FAILURE is reached only if requireGraphUri returns instead of throwing.
                requireGraphUri(uri, c.endpoint);
                ADD_FAILURE() << "accepted " << c.uri;
            } catch (const GraphMailException &e) {
                EXPECT_EQ(e.code(), "invalid_graph_url") << c.uri;
                // A refused address is rejected locally before any exchange, so the exception
                // carries no HTTP status.
                EXPECT_EQ(e.status(), std::nullopt);
            }
        }
    }
}

TEST(GraphAddress, IdsStayOneSegmentAndQueriesAreFormEncoded)
{
    // The id mixes '/', '?', '#', space, '%', '+', '=', an apostrophe and a non-ASCII letter. Each
    // of these could change the URL's structure or its decoding.
    const QString id = QStringLiteral("AA/b?c#d e%f+g=h'é");
    const QUrl uri = graphPathUri(production, {QStringLiteral("v1.0"), QStringLiteral("me"), QStringLiteral("messages"), id,
                                               QStringLiteral("$value")},
                                  {{QStringLiteral("$select"), QStringLiteral("id,displayName")},
                                   {QStringLiteral("q"), QStringLiteral("a b&c=d~")}});
    // Path: '/', '?', '#', space and '%' are escaped, '+', '=' and the apostrophe stay literal,
    // and 'é' becomes its UTF-8 bytes. Query: space becomes '+', while '$', ',', '&' and '='
    // inside values are escaped and '~' is kept.
    EXPECT_EQ(uri.toEncoded(), "https://graph.example.net/v1.0/me/messages/AA%2Fb%3Fc%23d%20e%25f+g=h'%C3%A9/$value"
                               "?%24select=id%2CdisplayName&q=a+b%26c%3Dd~");
    EXPECT_TRUE(obeysGraphAddressRule(uri, production));
    // Decoding returns the id intact as the fourth segment, so the encoding round-trips.
    EXPECT_EQ(decodedPathSegments(uri),
              QStringList({"v1.0", "me", "messages", id, "$value"}));
    EXPECT_EQ(graphPathUri(local, {QStringLiteral("v1.0")}).toEncoded(), "https://localhost:41234/v1.0");
    // A trailing slash yields an empty final segment instead of being dropped.
    EXPECT_EQ(decodedPathSegments(QUrl(QStringLiteral("https://h/v1.0/me/"))), QStringList({"v1.0", "me", ""}));
}

TEST(GraphAccessToken, HasOneToSixteenThousandVisibleAsciiCharacters)
{
    EXPECT_TRUE(isGraphAccessToken(QString(16384, u'a')));
    EXPECT_TRUE(isGraphAccessToken(QStringLiteral("eyJ0-._~+/=")));
    EXPECT_FALSE(isGraphAccessToken(QString(16385, u'a')));
    EXPECT_FALSE(isGraphAccessToken(QString()));
    EXPECT_FALSE(isGraphAccessToken(QStringLiteral("abc\r\nX-Injected: 1")));
    EXPECT_FALSE(isGraphAccessToken(QStringLiteral("abc def")));
    EXPECT_FALSE(isGraphAccessToken(QStringLiteral("abcé")));
}

TEST(GraphIdRule, RefusesEmptyLongControlAndDotSegmentIds)
{
    // The id limit is 8192 characters inclusive; 8193 is in the refused list.
    EXPECT_TRUE(isGraphId(QString(8192, u'A')));
    EXPECT_TRUE(isGraphId(QStringLiteral("a/b?c#d%e")));
    // Only the exact dot segments "." and ".." are refused. Three dots are an ordinary id.
    EXPECT_TRUE(isGraphId(QStringLiteral("...")));
    const QString refused[] = {QString(),           QString(8193, u'A'),  QStringLiteral("a\nb"),
                               QStringLiteral("a\x7f"), QString(QChar(0)), QStringLiteral("\x1f"),
                               QStringLiteral("."),  QStringLiteral("..")};
    for (const QString &id : refused) {
        EXPECT_FALSE(isGraphId(id)) << id.toStdString();
        try {
            checkedGraphId(id);
            ADD_FAILURE() << "accepted " << id.toStdString();
        } catch (const GraphMailException &e) {
            EXPECT_EQ(e.code(), "invalid_id");
        }
    }
    const QString kept = QStringLiteral("AAMk=");
    // checkedGraphId returns a reference to its own argument, so comparing addresses shows that no
    // copy is made.
    EXPECT_EQ(&checkedGraphId(kept), &kept);
}

} // namespace
} // namespace veltrano::graph
