/*
 * Tests DraftMailbox, the identity of a mail server account: host, port, STARTTLS flag and user
 * name. The constructor lower-cases the host and refuses any bad field with one message. Equality,
 * qHash and std::hash all agree after that folding. encode writes a fixed JSON object with a
 * version key; decode accepts only that shape and then applies the same constructor rules.
 */
#include "domain/draft_mailbox.h"
#include "support/caught_failure.h"
#include "support/qt_printers.h"

#include <QHash>

#include <gtest/gtest.h>

namespace veltrano {
namespace {

using test::catchFailure;
using test::formatFailure;
using test::noFailure;

const QString invalid = QStringLiteral("Invalid draft mailbox identity.");

TEST(DraftMailbox, KeepsTheHostInLowerCaseAndComparesEveryField)
{
    // The host folds to lower case at construction, so these two are equal and must hash alike
    // under both hash functions.
    const DraftMailbox mixed("IMAP.Example.COM", 993, false, "Ann@Example.com");
    const DraftMailbox lower("imap.example.com", 993, false, "Ann@Example.com");
    EXPECT_EQ(mixed.host(), "imap.example.com");
    EXPECT_EQ(mixed, lower);
    EXPECT_EQ(qHash(mixed), qHash(lower));
    EXPECT_EQ(std::hash<DraftMailbox>()(mixed), std::hash<DraftMailbox>()(lower));
    // Keys come out in this fixed order, with v set to 1 and no spaces.
    EXPECT_EQ(mixed.encode(),
              R"({"v":1,"host":"imap.example.com","port":993,"username":"Ann@Example.com","startTls":false})");

    // The user name keeps its case: servers may tell users apart by it.
    EXPECT_NE(lower, DraftMailbox("imap.example.com", 993, false, "ann@example.com"));
    // Each remaining field on its own makes two mailboxes differ.
    EXPECT_NE(lower, DraftMailbox("imap2.example.com", 993, false, "Ann@Example.com"));
    EXPECT_NE(lower, DraftMailbox("imap.example.com", 143, false, "Ann@Example.com"));
    EXPECT_NE(lower, DraftMailbox("imap.example.com", 993, true, "Ann@Example.com"));
}

TEST(DraftMailbox, ConstructionRules)
{
    // port is qint64 so that zero, negative and above-65535 values reach the constructor. Limits:
    // the host has 1 to 253 ASCII characters with no colon or slash; the port is 1 to 65535; the
    // user name has 1 to 1024 characters. CR, LF and DEL are refused in the user name, while
    // spaces and non-ASCII letters pass.
    const struct {
        const char *what;
        QString host;
        qint64 port;
        QString username;
        bool valid;
    } cases[] = {
        {"ordinary", "mail-1.example.org", 143, "ann", true},
        {"253-character host", QString(253, 'h'), 1, "ann", true},
        {"254-character host", QString(254, 'h'), 1, "ann", false},
        {"empty host", "", 993, "ann", false},
        {"host with a colon", "imap.example.com:993", 993, "ann", false},
        {"host with a slash", "imap.example.com/x", 993, "ann", false},
        {"host with a non-ASCII letter", QString::fromUtf8("imäp.example.com"), 993, "ann", false},
        {"port 0", "imap.example.com", 0, "ann", false},
        {"port 65535", "imap.example.com", 65'535, "ann", true},
        {"port 65536", "imap.example.com", 65'536, "ann", false},
        {"negative port", "imap.example.com", -993, "ann", false},
        {"empty user name", "imap.example.com", 993, "", false},
        {"1,024-character user name", "imap.example.com", 993, QString(1'024, 'u'), true},
        {"1,025-character user name", "imap.example.com", 993, QString(1'025, 'u'), false},
        {"user name with a line break", "imap.example.com", 993, "ann\r\nx", false},
        {"user name with DEL", "imap.example.com", 993, "ann\x7f", false},
        {"user name with spaces and non-ASCII", "imap.example.com", 993, QString::fromUtf8(" Änn Ü "), true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(catchFailure([&] { DraftMailbox(c.host, c.port, false, c.username); }),
                  c.valid ? noFailure() : formatFailure(invalid))
            << c.what;
    }
}

TEST(DraftMailbox, DecodeAcceptsExactlyTheEncodedForm)
{
    const DraftMailbox mailbox("imap.example.com", 993, true, "ann");
    EXPECT_EQ(DraftMailbox::decode(mailbox.encode()), mailbox);
    // Whitespace and a capitalised host are still this identity.
    EXPECT_EQ(DraftMailbox::decode(R"( {"v":1, "host":"IMAP.example.com","port":993,"username":"ann","startTls":true} )"),
              mailbox);

    // Every refusal case is a single edit of this encoded text, so each failure comes from that
    // edit alone.
    const QString good = mailbox.encode();
    // Replaces in a copy, leaving good unchanged for the next case.
    const auto with = [&](const char *from, const char *to) { return QString(good).replace(from, to); };
    // The key set must match exactly; v must be the integer 1, port an integer and startTls a
    // boolean. Reals, strings, null and out-of-range numbers all fail with the identity message.
    // The 8,192-character limit counts padding whitespace. Only text that is not JSON at all gets
    // the separate parse message.
    const struct {
        const char *what;
        QString text;
        test::CaughtFailure expected;
    } cases[] = {
        {"one extra key", with(R"("startTls":true)", R"("startTls":true,"x":1)"), formatFailure(invalid)},
        {"a key missing", with(R"(,"startTls":true)", ""), formatFailure(invalid)},
        {"version 2", with(R"("v":1)", R"("v":2)"), formatFailure(invalid)},
        {"version as a real", with(R"("v":1)", R"("v":1.0)"), formatFailure(invalid)},
        {"version as true", with(R"("v":1)", R"("v":true)"), formatFailure(invalid)},
        {"version as text", with(R"("v":1)", R"("v":"1")"), formatFailure(invalid)},
        {"port as text", with(R"("port":993)", R"("port":"993")"), formatFailure(invalid)},
        {"port as a real", with(R"("port":993)", R"("port":993.0)"), formatFailure(invalid)},
        {"port beyond 64 bits", with(R"("port":993)", R"("port":18446744073709551615)"), formatFailure(invalid)},
        {"port 0", with(R"("port":993)", R"("port":0)"), formatFailure(invalid)},
        {"flag as text", with(R"("startTls":true)", R"("startTls":"true")"), formatFailure(invalid)},
        {"host as null", with(R"("imap.example.com")", "null"), formatFailure(invalid)},
        {"invalid host", with("imap.example.com", "imap example"), formatFailure(invalid)},
        {"an array", "[1]", formatFailure(invalid)},
        {"over 8,192 characters", good + QString(8'193 - good.size(), ' '), formatFailure(invalid)},
        {"exactly 8,192 characters", good + QString(8'192 - good.size(), ' '), noFailure()},
        {"not JSON", "{\"v\":1", formatFailure("Invalid JSON text.")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(catchFailure([&] { DraftMailbox::decode(c.text); }), c.expected) << c.what;
}

} // namespace
} // namespace veltrano
