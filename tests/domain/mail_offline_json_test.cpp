/*
 * Tests the offline JSON form of messages and folders. encodeMessage writes a MailItem as an
 * object with a fixed key order, dropping attachment bytes and leaving out unset optional keys.
 * decodeMessage reads it back, fills defaults for missing optional keys, and marks the body as not
 * loaded unless it was stored by the current body decoder revision. Missing or wrongly typed
 * values throw TypeError; values of the right type that fail to parse, such as a date or a reply
 * context, throw FormatError. encodeFolder and decodeFolder do the same for folders.
 */
#include "core/errors.h"
#include "domain/mail_offline_json.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <functional>

namespace veltrano {
namespace {

using json::Json;

// Collects keys in the order the object yields them, so the test can pin the written order.
std::vector<std::string> keys(const Json &object)
{
    std::vector<std::string> out;
    for (const auto &item : object.items())
        out.push_back(item.key());
    return out;
}

// Every field is set: a Graph message dated in a named time zone, with one inline attachment
// holding bytes and one attachment without bytes.
MailItem fullMessage()
{
    return MailItem({
        .uid = 0,
        .validity = 0,
        .graphId = QStringLiteral("AAMkAD=="),
        .folder = QStringLiteral("folder-id"),
        .from = QStringLiteral("Ada \u00e9"),
        .email = QStringLiteral("ada@example.com"),
        .subject = QStringLiteral("Re: plans"),
        .body = QStringLiteral("Hello\nthere"),
        .formattedBody = QStringLiteral("{\"v\":3,\"runs\":[]}"),
        .date = QDateTime(QDate(2026, 3, 1), QTime(10, 30, 0, 250), QTimeZone("Europe/Berlin")),
        .replyContext = ReplyContext(QStringLiteral("<b@x>"), {QStringLiteral("<a@x>"), QStringLiteral("<b@x>")}),
        .read = true,
        .starred = true,
        .bodyLoaded = true,
        .attachmentsTruncated = true,
        .attachments = {MailAttachment(QStringLiteral("pic.png"), 3,
                                       {.bytes = QByteArray("png"), .contentId = QStringLiteral("pic1"),
                                        .isInline = true}),
                        MailAttachment(QStringLiteral("a.pdf"), 10)},
        .toAddresses = {QStringLiteral("b@example.com")},
        .ccAddresses = {QStringLiteral("c@example.com"), QStringLiteral("d@example.com")},
        .replyToAddresses = {QStringLiteral("r@example.com")},
    });
}

TEST(MailOfflineJson, MessageRoundTripKeepsAllButAttachmentBytes)
{
    const MailItem message = fullMessage();
    const Json stored = offline::encodeMessage(message);
    EXPECT_EQ(keys(stored), (std::vector<std::string>{
                                "uid", "validity", "graphId", "folder", "from", "email", "replyContext",
                                "toAddresses", "ccAddresses", "replyToAddresses", "subject", "date", "body",
                                "formattedBody", "bodyLoaded", "bodyDecoderRevision", "attachments",
                                "attachmentsTruncated", "read", "starred"}));
    // Berlin is UTC+1 on 1 March, so 10:30:00.250 local time is written as 09:30:00.250Z, with
    // milliseconds kept.
    EXPECT_EQ(stored["date"], "2026-03-01T09:30:00.250Z");
    // The revision written by the current body decoder; decode treats any other value as an
    // unloaded body.
    EXPECT_EQ(stored["bodyDecoderRevision"], 8);
    // The reply context is stored as JSON text inside a string, not as a nested object.
    EXPECT_EQ(stored["replyContext"], R"({"inReplyTo":"<b@x>","references":["<a@x>","<b@x>"]})");
    // Attachments keep their name and size. contentId and inline appear only when set, and bytes
    // are never written.
    EXPECT_EQ(stored["attachments"].dump(),
              R"([{"name":"pic.png","size":3,"contentId":"pic1","inline":true},{"name":"a.pdf","size":10}])");

    // Goes through text and back, so decode works on parsed JSON rather than the encoder's own
    // object.
    const MailItem read = offline::decodeMessage(json::parse(json::dump(stored)));
    MailItem::Fields expected = message.fields();
    // The expected item is the original with its attachments stripped of bytes.
    expected.attachments = {MailAttachment(QStringLiteral("pic.png"), 3,
                                           {.contentId = QStringLiteral("pic1"), .isInline = true}),
                            MailAttachment(QStringLiteral("a.pdf"), 10)};
    EXPECT_EQ(read, MailItem(expected));
    // Dates always read back in UTC, whatever zone they were written from.
    EXPECT_EQ(read.date().timeSpec(), Qt::UTC);
    EXPECT_EQ(read.identityKey(), message.identityKey());
}

TEST(MailOfflineJson, HeaderOnlyImapMessageWritesNoOptionalKeys)
{
    const MailItem header({.uid = 4, .validity = 17, .folder = "INBOX", .from = "x", .subject = "s",
                           .date = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC)});
    const Json stored = offline::encodeMessage(header);
    // An unset graphId and formattedBody are left out of the object.
    for (const char *key : {"graphId", "formattedBody"})
        EXPECT_FALSE(stored.contains(key)) << key;
    // An empty reply context is still written, as empty text fields.
    EXPECT_EQ(stored["replyContext"], R"({"inReplyTo":"","references":[]})");
    EXPECT_EQ(offline::decodeMessage(stored), header);

    // Only the required keys: the optional ones take their defaults.
    Json minimal = stored;
    // Removing these keys changes nothing on read, because each has a default.
    for (const char *key : {"replyContext", "toAddresses", "ccAddresses", "replyToAddresses", "attachments",
                            "attachmentsTruncated"})
        minimal.erase(key);
    EXPECT_EQ(offline::decodeMessage(minimal), header);
}

TEST(MailOfflineJson, AnOlderBodyRevisionReadsAsNotLoadedButKeepsTheBody)
{
    const Json stored = offline::encodeMessage(fullMessage());
    EXPECT_TRUE(offline::decodeMessage(stored).bodyLoaded());
    // The revision must be the integer 8. A missing key, an older number, the real 8.0 and the
    // string "8" all count as another revision.
    const std::vector<std::function<void(Json &)>> older = {
        [](Json &o) { o.erase("bodyDecoderRevision"); },
        [](Json &o) { o["bodyDecoderRevision"] = 7; },
        [](Json &o) { o["bodyDecoderRevision"] = 8.0; },
        [](Json &o) { o["bodyDecoderRevision"] = "8"; },
    };
    for (size_t i = 0; i < older.size(); ++i) {
        Json changed = stored;
        older[i](changed);
        const MailItem read = offline::decodeMessage(changed);
        EXPECT_FALSE(read.bodyLoaded()) << "case " << i;
        // Body and formatted body are kept as stored; only the loaded flag drops.
        EXPECT_EQ(read.body(), fullMessage().body());
        EXPECT_EQ(read.formattedBody(), fullMessage().formattedBody());
    }
    Json notLoaded = stored;
    // A stored false stays false even at the current revision.
    notLoaded["bodyLoaded"] = false;
    EXPECT_FALSE(offline::decodeMessage(notLoaded).bodyLoaded());
}

TEST(MailOfflineJson, DamagedMessagesFailTheRead)
{
    struct Case {
        std::function<void(Json &)> damage;
        bool typeError; // else a FormatError with a sentence
    };
    // Missing required keys, wrong JSON types and a non-object root give TypeError. replyContext
    // must be a string, so an object is a type error. A date string that is not a timestamp, and
    // reply context text that is not JSON or breaks the reply context rules, give FormatError.
    const std::vector<Case> cases = {
        {[](Json &o) { o.erase("uid"); }, true},
        {[](Json &o) { o["validity"] = "17"; }, true},
        {[](Json &o) { o["uid"] = 4.5; }, true},
        {[](Json &o) { o.erase("subject"); }, true},
        {[](Json &o) { o["read"] = 1; }, true},
        {[](Json &o) { o.erase("bodyLoaded"); }, true},
        {[](Json &o) { o["toAddresses"] = Json::array({1}); }, true},
        {[](Json &o) { o["attachments"] = Json::array({Json::object({{"name", "a"}})}); }, true},
        {[](Json &o) { o["attachments"][0]["inline"] = "yes"; }, true},
        {[](Json &o) { o["graphId"] = 5; }, true},
        {[](Json &o) { o["replyContext"] = Json::object(); }, true},
        {[](Json &o) { o = Json::array(); }, true},
        {[](Json &o) { o["date"] = "yesterday"; }, false},
        {[](Json &o) { o["replyContext"] = R"({"inReplyTo":"no brackets"})"; }, false},
        {[](Json &o) { o["replyContext"] = "not json"; }, false},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // Each case damages a fresh encoding, so no case affects the next.
        Json stored = offline::encodeMessage(fullMessage());
        cases[i].damage(stored);
        try {
            offline::decodeMessage(stored);
            ADD_FAILURE() << "case " << i << " was read";
        } catch (const TypeError &) {
            EXPECT_TRUE(cases[i].typeError) << "case " << i;
        } catch (const FormatError &) {
            EXPECT_FALSE(cases[i].typeError) << "case " << i;
        }
    }
}

TEST(MailOfflineJson, Folders)
{
    const MailFolder plain(QStringLiteral("Archive/2025"), QStringLiteral("2025"), QString(), true);
    const MailFolder counted = MailFolder(QStringLiteral("INBOX"), QStringLiteral("Inbox"),
                                          QStringLiteral("inbox"), false)
                                   .withUnreadCount(12);
    // unreadCount is written only when set, and an empty role is written as an empty string.
    EXPECT_EQ(offline::encodeFolder(plain).dump(), R"({"path":"Archive/2025","name":"2025","role":"","selectable":true})");
    EXPECT_EQ(offline::encodeFolder(counted).dump(),
              R"({"path":"INBOX","name":"Inbox","role":"inbox","selectable":false,"unreadCount":12})");
    EXPECT_EQ(offline::decodeFolder(offline::encodeFolder(plain)), plain);
    EXPECT_EQ(offline::decodeFolder(offline::encodeFolder(counted)), counted);

    // Each of the four base keys is required; removing any one is a TypeError.
    for (const char *key : {"path", "name", "role", "selectable"}) {
        Json damaged = offline::encodeFolder(counted);
        damaged.erase(key);
        EXPECT_THROW(offline::decodeFolder(damaged), TypeError) << key;
    }
    Json realCount = offline::encodeFolder(counted);
    // A fractional count is a type error, not a rounding.
    realCount["unreadCount"] = 1.5;
    EXPECT_THROW(offline::decodeFolder(realCount), TypeError);
}

} // namespace
} // namespace veltrano
