/*
 * Checks how notification selections are parsed from payload strings and encoded back. Also checks
 * how stable ids, group keys, summary ids and response intents are derived from a selection.
 * stableId is pinned to a 31-bit FNV-1a over UTF-16 code units. suffixReaching inverts that hash
 * to build a graph id whose message id lands exactly on a summary id, which exercises the fallback
 * to a child id. The parse table walks the payload rules one case at a time, from bare monitor
 * strings to field types, ranges and key formats.
 */
#include "core/errors.h"
#include "notifications/mail_notification_ids.h"
#include "notifications/mail_notification_selection.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <optional>

namespace veltrano::test {
namespace {

namespace ids = mail_notification_ids;
using Selection = MailNotificationSelection;

// Builds a selection addressed by account, uid and uid validity, with monitor, group key and graph
// id left unset.
Selection imap(QString account, std::uint32_t uid, std::uint32_t validity)
{
    Selection s;
    s.accountId = std::move(account);
    s.uid = uid;
    s.uidValidity = validity;
    return s;
}

TEST(MailNotificationIds, StableIdIsFnv1aOfTheCodeUnitsWithTheTopBitCleared)
{
    EXPECT_EQ(ids::stableId(QStringLiteral("a")), 0x640C292C);
    EXPECT_EQ(ids::stableId(QStringLiteral("abc")), 0x1A47E90B);
    // UTF-16 code units, not UTF-8 bytes: one unit for é, two for 𝄞.
    EXPECT_NE(ids::stableId(QStringLiteral("é")), ids::stableId(QString::fromLatin1("\xC3\xA9")));
    // Positive because the top bit is cleared, here for a character stored as two surrogate units.
    EXPECT_GT(ids::stableId(QStringLiteral("\U0001D11E")), 0);
}

TEST(MailNotificationIds, GroupKeysAndSummaryIds)
{
    Selection account;
    account.accountId = QStringLiteral("abc");
    // The key is the fixed prefix plus eight lowercase hex digits.
    EXPECT_EQ(ids::groupKeyForSelection(account), QStringLiteral("veltrano.new-mail.39bff4bd"));

    // Without an account the monitor names the mailbox; a given key wins.
    Selection monitor;
    monitor.monitor = QStringLiteral("abc");
    EXPECT_EQ(ids::groupKeyForSelection(monitor), ids::groupKeyForSelection(account));
    account.groupKey = QStringLiteral("veltrano.new-mail.0000000a");
    EXPECT_EQ(ids::groupKeyForSelection(account), QStringLiteral("veltrano.new-mail.0000000a"));
    // A selection with no account, monitor or key names no group and throws ArgumentError.
    EXPECT_THROW(ids::groupKeyForSelection(Selection{}), ArgumentError);

    // The bare prefix maps to a fixed summary id, while a suffixed key hashes "summary:" plus the
    // key.
    EXPECT_EQ(ids::summaryIdForGroupKey(QStringLiteral("veltrano.new-mail")), 0x564C5452);
    EXPECT_EQ(ids::summaryIdForGroupKey(QStringLiteral("veltrano.new-mail.39bff4bd")),
              ids::stableId(QStringLiteral("summary:veltrano.new-mail.39bff4bd")));
}

// Two final code units that bring FNV-1a (31 bits) from the hash of `prefix`
// to `target`: each step is invertible except for the cleared top bit.
std::optional<QString> suffixReaching(const QString &prefix, std::int32_t target)
{
    constexpr std::uint32_t prime = 16777619u;
    std::uint32_t inverse = 1; // Newton's iteration for prime^-1 mod 2^32
    // Five steps suffice: prime is odd, so 1 is its inverse modulo 2, and each step doubles the
    // correct low bits, 1 to 2, 4, 8, 16 and 32.
    for (int i = 0; i < 5; ++i)
        inverse *= 2 - prime * inverse;
    // The standard FNV-1a offset basis. The loop replays the hash over prefix and masks after
    // every step, which the caller's ASSERT confirms matches stableId.
    std::uint32_t start = 0x811C9DC5u;
    for (const QChar c : prefix)
        start = ((start ^ c.unicode()) * prime) & 0x7FFFFFFFu;
    // Undoes the last multiply. Masking hid bit 31, so the product was either target or target
    // with bit 31 set, and multiplying by the inverse recovers middle xor second.
    std::uint32_t want = static_cast<std::uint32_t>(target) * inverse;
    // middle is masked and second fits in 16 bits, so their xor never has bit 31 set. A candidate
    // with that bit set is therefore wrong, and the other product is tried instead.
    if (want & 0x80000000u)
        want = (static_cast<std::uint32_t>(target) | 0x80000000u) * inverse;
    // Xoring in second changes only the low 16 bits, so middle's high bits must already equal
    // want's, and second is then forced to be the low-bit difference. First units stop below the
    // surrogate range.
    for (std::uint32_t first = 0x20; first < 0xD800; ++first) {
        const std::uint32_t middle = ((start ^ first) * prime) & 0x7FFFFFFFu;
        if ((middle >> 16) != (want >> 16))
            continue;
        const std::uint32_t second = (middle ^ want) & 0xFFFFu;
        // Skips control units and DEL, which the parser refuses in graph ids.
        if (second < 0x20 || second == 0x7F)
            continue;
        const QChar units[] = {QChar(char16_t(first)), QChar(char16_t(second))};
        return QString(units, 2);
    }
    return std::nullopt;
}

TEST(MailNotificationIds, AMessageIdThatWouldCollideWithASummaryTakesTheChildId)
{
    Selection plain = imap(QStringLiteral("acct"), 7, 9);
    // A message id hashes "message:" followed by account, uid, validity and graph id joined by
    // colons, with "null" for each missing part.
    EXPECT_EQ(ids::notificationId(plain), ids::stableId(QStringLiteral("message:acct:7:9:null")));

    struct Case {
        const char *name;
        std::optional<QString> groupKey;
    };
    // One case collides with the summary id of its own group key, the other with the base summary
    // id used when no key is set.
    for (const Case &c : {Case{"own group's summary", QStringLiteral("veltrano.new-mail.00c0ffee")},
                          Case{"the base summary", std::nullopt}}) {
        SCOPED_TRACE(c.name);
        Selection s;
        s.accountId = QStringLiteral("acct");
        s.groupKey = c.groupKey;
        const std::int32_t target = c.groupKey ? ids::summaryIdForGroupKey(*c.groupKey) : ids::baseSummaryId;
        const std::optional<QString> suffix = suffixReaching(QStringLiteral("message:acct:null:null:g"), target);
        ASSERT_TRUE(suffix);
        s.graphId = QStringLiteral("g") + *suffix;
        // Confirms that the crafted graph id really hits the summary id before checking that
        // notificationId switches to the "child:" string.
        ASSERT_EQ(ids::stableId(QStringLiteral("message:acct:null:null:") + *s.graphId), target);
        EXPECT_EQ(ids::notificationId(s), ids::stableId(QStringLiteral("child:acct:null:null:") + *s.graphId));
    }
}

TEST(MailNotificationSelection, ParsesOnlyWellFormedPayloads)
{
    const QString monitor16 = QStringLiteral("abcdefghijklmnop");
    const QString key = QStringLiteral("veltrano.new-mail.39bff4bd");
    struct Case {
        const char *name;
        std::optional<QString> payload;
        std::optional<Selection> expected;
    };
    Selection bareMonitor;
    bareMonitor.monitor = monitor16;
    Selection keyOnly;
    keyOnly.groupKey = key;
    Selection graph;
    graph.accountId = QStringLiteral("a1");
    graph.graphId = QStringLiteral("AAMk=/+ é");
    Selection full = imap(QStringLiteral("a_1-x"), 4294967295u, 1);
    full.monitor = monitor16;
    full.groupKey = key;

    // 8192 units is the longest graph id accepted; one unit more is refused.
    const QString longGraph = QString(8192, u'x');
    Selection longest;
    longest.accountId = QStringLiteral("a");
    longest.graphId = longGraph;

    // A bare string of letters is read as a monitor name (16 accepted, 15 and 129 not); anything
    // else must be a JSON object without duplicate members. Graph ids must be non-empty strings
    // without control characters or DEL. uid and validity come as a pair of positive integers
    // below 2^32 and exclude a graph id. A key needs exactly eight lowercase hex digits. An
    // invalid monitor is dropped while a valid key remains, but a payload naming no mailbox is
    // refused.
    const Case cases[] = {
        {"no payload", std::nullopt, std::nullopt},
        {"empty", QString(), std::nullopt},
        {"16 letters is a monitor", monitor16, bareMonitor},
        {"15 letters is not JSON", monitor16.left(15), std::nullopt},
        {"129 letters is not a monitor", QString(129, u'a'), std::nullopt},
        {"not an object", QStringLiteral("[1,2]"), std::nullopt},
        {"a JSON string", QStringLiteral("\"abcdefghijklmnop\""), std::nullopt},
        {"null", QStringLiteral("null"), std::nullopt},
        {"truncated", QStringLiteral("{\"a\":\"x\""), std::nullopt},
        {"deeply nested", QString(100000, u'[') , std::nullopt},
        {"duplicate member", QStringLiteral("{\"a\":\"x\",\"a\":\"y\"}"), std::nullopt},
        {"all fields", QStringLiteral("{\"k\":\"%1\",\"m\":\"%2\",\"a\":\"a_1-x\",\"u\":4294967295,\"v\":1}")
                           .arg(key, monitor16),
         full},
        {"graph message", QStringLiteral("{\"a\":\"a1\",\"g\":\"AAMk=/+ é\"}"), graph},
        {"longest graph id", QStringLiteral("{\"a\":\"a\",\"g\":\"%1\"}").arg(longGraph), longest},
        {"graph id too long", QStringLiteral("{\"a\":\"a\",\"g\":\"%1x\"}").arg(longGraph), std::nullopt},
        {"empty graph id", QStringLiteral("{\"a\":\"a\",\"g\":\"\"}"), std::nullopt},
        {"control in graph id", QStringLiteral("{\"a\":\"a\",\"g\":\"x\\u0007\"}"), std::nullopt},
        {"DEL in graph id", QStringLiteral("{\"a\":\"a\",\"g\":\"x\\u007f\"}"), std::nullopt},
        {"graph id a number", QStringLiteral("{\"a\":\"a\",\"g\":5}"), std::nullopt},
        {"u without v", QStringLiteral("{\"a\":\"a\",\"u\":1}"), std::nullopt},
        {"v without u", QStringLiteral("{\"a\":\"a\",\"v\":1}"), std::nullopt},
        {"u = 0", QStringLiteral("{\"a\":\"a\",\"u\":0,\"v\":1}"), std::nullopt},
        {"u = 2^32", QStringLiteral("{\"a\":\"a\",\"u\":4294967296,\"v\":1}"), std::nullopt},
        {"u negative", QStringLiteral("{\"a\":\"a\",\"u\":-1,\"v\":1}"), std::nullopt},
        {"u as text", QStringLiteral("{\"a\":\"a\",\"u\":\"1\",\"v\":1}"), std::nullopt},
        {"u a real", QStringLiteral("{\"a\":\"a\",\"u\":1.0,\"v\":1}"), std::nullopt},
        {"u a boolean", QStringLiteral("{\"a\":\"a\",\"u\":true,\"v\":1}"), std::nullopt},
        {"u null", QStringLiteral("{\"a\":\"a\",\"u\":null,\"v\":1}"), std::nullopt},
        {"graph with uid", QStringLiteral("{\"a\":\"a\",\"g\":\"x\",\"u\":1,\"v\":1}"), std::nullopt},
        {"key without suffix", QStringLiteral("{\"a\":\"a\",\"k\":\"veltrano.new-mail\"}"), std::nullopt},
        {"key upper-case hex", QStringLiteral("{\"a\":\"a\",\"k\":\"veltrano.new-mail.39BFF4BD\"}"), std::nullopt},
        {"key of 9 digits", QStringLiteral("{\"a\":\"a\",\"k\":\"veltrano.new-mail.39bff4bd0\"}"), std::nullopt},
        {"key a number", QStringLiteral("{\"a\":\"a\",\"k\":1}"), std::nullopt},
        {"valid key, invalid monitor", QStringLiteral("{\"k\":\"%1\",\"m\":\"short\"}").arg(key), keyOnly},
        {"no mailbox", QStringLiteral("{\"m\":\"short\",\"a\":\"bad id\",\"u\":1,\"v\":1}"), std::nullopt},
        {"account id too long", QStringLiteral("{\"a\":\"%1\"}").arg(QString(129, u'a')), std::nullopt},
        {"empty object", QStringLiteral("{}"), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Selection::parse(c.payload), c.expected);
    }
}

TEST(MailNotificationSelection, EncodesWhatParseReadsBack)
{
    Selection monitorAndUid;
    monitorAndUid.monitor = QStringLiteral("abcdefghijklmnop");
    monitorAndUid.uid = 5;
    // With a monitor set, encode emits only the bare monitor and drops the uid.
    EXPECT_EQ(monitorAndUid.encode(), QStringLiteral("abcdefghijklmnop"));
    // An empty selection can't be encoded and throws ArgumentError.
    EXPECT_THROW(Selection{}.encode(), ArgumentError);

    Selection full = imap(QStringLiteral("acct"), 12, 34);
    full.monitor = QStringLiteral("abcdefghijklmnop");
    full.groupKey = QStringLiteral("veltrano.new-mail.0123abcd");
    // Members come in the fixed order k, m, a, u, v, with numbers unquoted.
    EXPECT_EQ(full.encode(), QStringLiteral("{\"k\":\"veltrano.new-mail.0123abcd\",\"m\":\"abcdefghijklmnop\","
                                            "\"a\":\"acct\",\"u\":12,\"v\":34}"));
    Selection graph;
    graph.accountId = QStringLiteral("acct");
    graph.graphId = QStringLiteral("id \"quoted\" é");
    // The graph id with quotes and a non-ASCII letter checks that what encode escapes, parse
    // unescapes.
    for (const Selection &s : {full, graph})
        EXPECT_EQ(Selection::parse(s.encode()), s);
}

TEST(MailNotificationIds, IntentsOnlyForPayloadsThatNameSomething)
{
    const QString payload = imap(QStringLiteral("acct"), 1, 2).encode();
    struct Case {
        std::optional<QString> actionId;
        MailNotificationAction action;
    };
    // Action ids match exactly, so a differently cased id gives an open intent, the same as a
    // missing one.
    for (const Case &c : {Case{QStringLiteral("veltrano.reply"), MailNotificationAction::reply},
                          Case{QStringLiteral("veltrano.mark-read"), MailNotificationAction::markRead},
                          Case{QStringLiteral("veltrano.delete"), MailNotificationAction::remove},
                          Case{QStringLiteral("veltrano.Delete"), MailNotificationAction::open},
                          Case{std::nullopt, MailNotificationAction::open}}) {
        const auto intent = ids::intentFromResponse(payload, c.actionId);
        ASSERT_TRUE(intent);
        EXPECT_EQ(intent->action, c.action);
        EXPECT_EQ(intent->selection, imap(QStringLiteral("acct"), 1, 2));
    }
    // A payload that doesn't parse, or no payload at all, yields no intent whatever the action.
    EXPECT_FALSE(ids::intentFromResponse(QStringLiteral("{\"u\":1}"), QStringLiteral("veltrano.delete")));
    EXPECT_FALSE(ids::intentFromResponse(std::nullopt, QStringLiteral("veltrano.delete")));
}

} // namespace
} // namespace veltrano::test
