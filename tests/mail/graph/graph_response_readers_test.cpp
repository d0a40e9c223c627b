/*
 * Exercises the Graph response readers: folder and message pages, next-page link checks, identity
 * address choice and single-id answers. The helpers build JSON bodies by joining strings, so
 * malformed documents can be fed byte for byte. codeOf runs a call through
 * test_support::catchGraph and keeps only the GraphMailException code, so a call that returns
 * normally yields "(no failure)". Folder pages are checked against folderSegments, and message
 * pages against messageSegments, which is built around folderId. Each test compares either the
 * parsed values or the failure code.
 */
#include "mail/graph/graph_mail_exception.h"
#include "mail/graph/graph_response_readers.h"
#include "graph_test_support.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include <functional>

namespace veltrano::graph {
namespace {

// Page links must match this host and port; a link with another host, scheme or port fails with
// invalid_graph_url rather than invalid_next_page.
const GraphEndpoint endpoint{QStringLiteral("graph.example.net"), 443};
// The id holds '/', '?' and '#', which must be percent-encoded in a link path; the link tests use
// its encoded form, AQMk%2Ffold%3Fer%231.
const QString folderId = QStringLiteral("AQMk/fold?er#1");
// A message link's path is compared with these segments, and the folder id is the fourth of them.
const QStringList messageSegments{"v1.0", "me", "mailFolders", folderId, "messages"};
const QStringList folderSegments{"v1.0", "me", "mailFolders"};

// The status is dropped, and a call that does not throw gives Caught's default code.
QString codeOf(const std::function<void()> &call)
{
    return test_support::catchGraph(call).code;
}

// unread is spliced into the JSON unquoted, so tests can pass text such as -1, 2.5 or "3" to probe
// the count rules.
QByteArray folderEntry(const QByteArray &id, const QByteArray &unread = "0")
{
    return R"({"id":")" + id + R"(","displayName":"Name","parentFolderId":"p","unreadItemCount":)" + unread
        + R"(,"childFolderCount":1,"totalItemCount":2})";
}

// tail goes after the array and before the closing brace, so callers can add members such as
// "@odata.nextLink"; pageOf(2, e) gives {"value":[e,e]}.
QByteArray pageOf(qsizetype entries, const QByteArray &entry, const QByteArray &tail = {})
{
    QByteArray body = R"({"value":[)";
    // Only entries after the first get a leading comma.
    for (qsizetype i = 0; i < entries; ++i)
        body += (i ? "," : "") + entry;
    return body + "]" + tail + "}";
}

TEST(GraphPageReader, BoundsTheEntriesAndTheirShape)
{
    // A page of 1000 entries is read, and the invalid list holds 1001, so 1000 is the largest
    // accepted page.
    EXPECT_EQ(readFolderPage(pageOf(1000, folderEntry("f")), folderSegments, endpoint).items.size(), 1000);
    EXPECT_EQ(readFolderPage(pageOf(0, {}), folderSegments, endpoint).items.size(), 0);
    // Every body must fail: too many entries; value that is an object, null or missing; an array
    // at the top; non-object entries; truncated JSON; a repeated "value" key; an invalid UTF-8
    // byte; an empty body; counts that are negative, fractional, written as 2.0 or 1e2, quoted, or
    // above the int64 range; an empty id; an entry without displayName; and an id of 8193
    // characters.
    const QByteArray invalid[] = {
        pageOf(1001, folderEntry("f")),
        R"({"value":{}})",
        R"({"value":null})",
        R"({})",
        R"([])",
        R"({"value":[")" + folderEntry("f") + R"(",1]})",
        R"({"value":["text"]})",
        "{\"value\":[]",
        "{\"value\":[],\"value\":[]}",
        "\xff",
        "",
        pageOf(1, folderEntry("f", "-1")),
        pageOf(1, folderEntry("f", "2.5")),
        pageOf(1, folderEntry("f", "2.0")),
        pageOf(1, folderEntry("f", "1e2")),
        pageOf(1, folderEntry("f", "\"3\"")),
        pageOf(1, folderEntry("f", "18446744073709551615")),
        pageOf(1, folderEntry("")),
        pageOf(1, R"({"id":"f","unreadItemCount":0,"childFolderCount":0,"totalItemCount":0})"),
        pageOf(1, R"({"id":")" + QByteArray(8193, 'a') + R"(","displayName":"x","unreadItemCount":0,"childFolderCount":0,"totalItemCount":0})"),
    };
    // Only the first 120 bytes are printed on failure, so the long-id case stays readable.
    for (const QByteArray &body : invalid)
        EXPECT_EQ(codeOf([&] { readFolderPage(body, folderSegments, endpoint); }), "invalid_response")
            << body.left(120).toStdString();
}

TEST(GraphPageReader, ReadsFoldersWithTheirCounts)
{
    // 9223372036854775807 is the int64 maximum and is accepted, while 18446744073709551615 is
    // refused above.
    const auto page = readFolderPage(pageOf(1, folderEntry("AQ==", "9223372036854775807")), folderSegments, endpoint);
    ASSERT_EQ(page.items.size(), 1);
    // The expected folder takes the id, the name and the three counts from folderEntry.
    EXPECT_EQ(page.items[0], (GraphFolder{"AQ==", "Name", 9223372036854775807, 1, 2}));
    // The body has no "@odata.nextLink", so nextPage stays empty.
    EXPECT_FALSE(page.nextPage);
    // readFolder takes a single folder object, so a page wrapper fails just like non-JSON.
    EXPECT_EQ(readFolder(folderEntry("x")).id, "x");
    EXPECT_EQ(codeOf([] { readFolder(pageOf(1, folderEntry("x"))); }), "invalid_response");
    EXPECT_EQ(codeOf([] { readFolder("not json"); }), "invalid_response");
}

TEST(GraphPageReader, ReadsMessageEntriesLeniently)
{
    // Three entries are built by chopping "]}" off a one-entry page and appending two more. m1 is
    // well formed. m2 has the wrong types for subject, from and isRead, and a seven-digit fraction
    // with an offset. m3 has only an id and a date without an offset.
    const QByteArray body = pageOf(1, R"({"id":"m1","subject":"Hi","from":{"emailAddress":{"name":"Ann","address":"ann@example.org"}},)"
                                      R"("receivedDateTime":"2024-03-01T10:20:30Z","isRead":true,"flag":{"flagStatus":"flagged"}})")
                                  .chopped(2)
        + R"(,{"id":"m2","subject":7,"from":{"emailAddress":"x"},"receivedDateTime":"2024-03-01T10:20:30.1234567+01:00",)"
          R"("isRead":"true","flag":{"flagStatus":"complete"}},{"id":"m3","receivedDateTime":"2024-03-01T10:20:30"}]})";
    // Fields of the wrong type become empty or false instead of failing the page.
    const auto page = readMessagePage(body, folderId, messageSegments, endpoint);
    ASSERT_EQ(page.items.size(), 3);
    // Both trailing booleans are true, from isRead true and flagStatus "flagged".
    EXPECT_EQ(page.items[0], (GraphMessageSummary{"m1", folderId, "Hi", "ann@example.org", "Ann",
                                                  QDateTime(QDate(2024, 3, 1), QTime(10, 20, 30), QTimeZone::utc()),
                                                  true, true}));
    // 10:20:30.1234567+01:00 becomes 09:20:30.123 UTC: the offset is removed and the fraction is
    // cut to milliseconds. The string "true" and the status "complete" both give false.
    EXPECT_EQ(page.items[1], (GraphMessageSummary{"m2", folderId, "", "", "",
                                                  QDateTime(QDate(2024, 3, 1), QTime(9, 20, 30, 123), QTimeZone::utc()),
                                                  false, false}));
    // A date without an offset is read as UTC.
    EXPECT_EQ(page.items[2].receivedDateTime, QDateTime(QDate(2024, 3, 1), QTime(10, 20, 30), QTimeZone::utc()));
    EXPECT_EQ(page.items[2].fromName, "");

    // Each bad date fails the whole page: null, a date with no time, a word, the impossible 30
    // February, or a number.
    for (const QByteArray &date : {QByteArray("null"), QByteArray("\"2024-03-01\""), QByteArray("\"yesterday\""),
                                  QByteArray("\"2024-02-30T10:00:00Z\""), QByteArray("1709288430")}) {
        const QByteArray entry = R"({"id":"m","receivedDateTime":)" + date + "}";
        EXPECT_EQ(codeOf([&] { readMessagePage(pageOf(1, entry), folderId, messageSegments, endpoint); }),
                  "invalid_response")
            << date.toStdString();
    }
    // An entry with no id fails even though its date is valid.
    EXPECT_EQ(codeOf([&] {
                  readMessagePage(pageOf(1, R"({"receivedDateTime":"2024-03-01T10:20:30Z"})"), folderId,
                                  messageSegments, endpoint);
              }),
              "invalid_response");
}

TEST(GraphPageLinks, FollowOnlyTheSameListing)
{
    // code holds the expected failure for the link when it is checked against a message listing of
    // requestedFolder.
    struct Case {
        QString link;
        QString requestedFolder;
        const char *code; // nullptr when accepted
    };
    const QString base = QStringLiteral("https://graph.example.net/v1.0/me/");
    const QString encodedId = QStringLiteral("AQMk%2Ffold%3Fer%231");
    // Both the path form and the mailFolders('id') form are accepted, and an encoded query key
    // such as %24skiptoken passes. A link naming 'other' is refused for folderId but accepted when
    // the requested folder is "inbox". An empty key, a control character, another last segment, a
    // trailing slash, a missing folder or "Messages" in another case fail.
    const Case cases[] = {
        {base + "mailFolders/" + encodedId + "/messages?$skip=50", folderId, nullptr},
        {base + "mailFolders('" + encodedId + "')/messages?%24skiptoken=x", folderId, nullptr},
        {base + "mailFolders('other')/messages", folderId, "invalid_next_page"},
        {base + "mailFolders('other')/messages", "inbox", nullptr},
        {base + "mailFolders('')/messages", "inbox", "invalid_next_page"},
        {base + "mailFolders('a%0Ab')/messages", "inbox", "invalid_next_page"},
        {base + "mailFolders('" + encodedId + "')/childFolders", folderId, "invalid_next_page"},
        {base + "mailFolders/other/messages", folderId, "invalid_next_page"},
        {base + "mailFolders/" + encodedId + "/messages/", folderId, "invalid_next_page"},
        {base + "messages", folderId, "invalid_next_page"},
        {base + "mailFolders/" + encodedId + "/Messages", folderId, "invalid_next_page"},
        {"https://evil.example/v1.0/me/mailFolders/" + encodedId + "/messages", folderId, "invalid_graph_url"},
        {"http://graph.example.net/v1.0/me/mailFolders/" + encodedId + "/messages", folderId, "invalid_graph_url"},
    };
    for (const Case &c : cases) {
        const QStringList expected{"v1.0", "me", "mailFolders", c.requestedFolder, "messages"};
        // StrictMode keeps the percent-encodings exactly as written.
        const QUrl link(c.link, QUrl::StrictMode);
        // The comparison inside the lambda runs only when validatedPageLink returns, and it checks
        // that an accepted link comes back unchanged.
        const QString code = codeOf([&] { EXPECT_EQ(validatedPageLink(link, expected, endpoint), link); });
        EXPECT_EQ(code, c.code ? QString::fromLatin1(c.code) : QStringLiteral("(no failure)")) << c.link.toStdString();
    }
    // Child folder listings take the parenthesised form too; the top-level list does not.
    const QStringList children{"v1.0", "me", "mailFolders", "p1", "childFolders"};
    EXPECT_NO_THROW(validatedPageLink(QUrl(base + "mailFolders('p1')/childFolders"), children, endpoint));
    EXPECT_EQ(codeOf([&] { validatedPageLink(QUrl(base + "mailFolders('p1')"), folderSegments, endpoint); }),
              "invalid_next_page");
}

TEST(GraphPageLinks, ComeFromTheDocumentAsStringUris)
{
    // This appends a nextLink member with the given raw JSON value to an empty message page and
    // returns the failure code.
    const auto link = [](const QByteArray &value) {
        return codeOf([&] { readMessagePage(pageOf(0, {}, ",\"@odata.nextLink\":" + value), folderId, messageSegments, endpoint); });
    };
    // A null link counts as absent. A number, an object or a string that is not a valid URL gives
    // invalid_next_page, while a wrong port gives invalid_graph_url.
    EXPECT_EQ(link("null"), "(no failure)");
    EXPECT_EQ(link("5"), "invalid_next_page");
    EXPECT_EQ(link("{}"), "invalid_next_page");
    EXPECT_EQ(link("\"https://graph.example.net/v1 0\""), "invalid_next_page");
    EXPECT_EQ(link("\"https://graph.example.net:99/v1.0/me/mailFolders/x/messages\""), "invalid_graph_url");
    const auto page = readMessagePage(
        pageOf(0, {}, R"(,"@odata.nextLink":"https://graph.example.net/v1.0/me/mailFolders('AQMk%2Ffold%3Fer%231')/messages?%24skip=10")"),
        folderId, messageSegments, endpoint);
    ASSERT_TRUE(page.nextPage);
    // The accepted link keeps its encoded form, including %24 in the query.
    EXPECT_EQ(page.nextPage->toEncoded(),
              "https://graph.example.net/v1.0/me/mailFolders('AQMk%2Ffold%3Fer%231')/messages?%24skip=10");
}

TEST(GraphIdentity, PrefersMailThenTheTrimmedPrincipalName)
{
    struct Case {
        QByteArray body;
        const char *address; // nullptr: invalid_identity
    };
    const QString long321 = QString(309, u'a') + "@example.org"; // 321 units
    // mail is used when it is a valid address after trimming, and trimming includes ideographic
    // and no-break spaces. Blank or non-string mail falls back to userPrincipalName, but a
    // non-blank invalid mail fails outright. The domain needs non-empty dot-separated labels, with
    // one trailing dot allowed, and the address may hold only one '@' and no spaces, brackets or
    // em spaces.
    const Case cases[] = {
        {R"({"mail":" ann@example.org ","userPrincipalName":"upn@example.org"})", "ann@example.org"},
        {R"({"mail":" \u3000 ","userPrincipalName":"\u00a0 upn@example.org \t"})", "upn@example.org"},
        {R"({"mail":null,"userPrincipalName":"upn@example.org","displayName":"Ann"})", "upn@example.org"},
        {R"({"mail":7,"userPrincipalName":"upn@example.org"})", "upn@example.org"},
        {R"({"mail":"ann@example.org","userPrincipalName":5})", "ann@example.org"},
        {R"({"mail":"not-an-address","userPrincipalName":"upn@example.org"})", nullptr},
        {R"({"mail":"","userPrincipalName":7})", nullptr},
        {R"({"mail":"ann@localhost"})", nullptr},
        {R"({"mail":"ann@example."})", nullptr},
        {R"({"mail":"ann@.org"})", nullptr},
        {R"({"mail":"a.b@c.d."})", "a.b@c.d."},
        {R"({"mail":"a@b@example.org"})", nullptr},
        {R"({"mail":"ann smith@example.org"})", nullptr},
        {R"({"mail":"<ann@example.org>"})", nullptr},
        {R"({"mail":"ann\u2003x@example.org"})", nullptr},
        {R"({"mail":")" + long321.toUtf8() + "\"}", nullptr},
        {"[]", nullptr},
        {"{", nullptr},
    };
    for (const Case &c : cases) {
        if (c.address) {
            EXPECT_EQ(readIdentity(c.body).address, QString::fromUtf8(c.address)) << c.body.toStdString();
        } else {
            EXPECT_EQ(codeOf([&] { readIdentity(c.body); }), "invalid_identity") << c.body.left(80).toStdString();
        }
    }
    // Removing one unit from the 321-unit address leaves 320, which is accepted, so 320 is the
    // limit.
    EXPECT_EQ(readIdentity(R"({"mail":")" + long321.mid(1).toUtf8() + "\"}").address.size(), 320);
}

TEST(GraphIdAnswers, NeedAnIdThatObeysTheRule)
{
    EXPECT_EQ(readWellKnownFolderId(R"({"id":"AQMk/x"})"), "AQMk/x");
    // Extra members around the id are ignored.
    EXPECT_EQ(readMovedMessageId(R"({"@odata.etag":"W/1","id":"new-id","subject":"s"})"), "new-id");
    // Each body lacks a usable id: it is missing, empty, holds a newline, is a number, sits in an
    // array, the body is empty, or the UTF-8 is truncated. The same body gets a different code
    // from each reader.
    for (const QByteArray &body : {QByteArray("{}"), QByteArray(R"({"id":""})"), QByteArray(R"({"id":"a\nb"})"),
                                  QByteArray(R"({"id":5})"), QByteArray("[]"), QByteArray(""), QByteArray("\xc3")}) {
        EXPECT_EQ(codeOf([&] { readWellKnownFolderId(body); }), "invalid_response") << body.toStdString();
        EXPECT_EQ(codeOf([&] { readMovedMessageId(body); }), "invalid_move_response") << body.toStdString();
    }
}

} // namespace
} // namespace veltrano::graph
