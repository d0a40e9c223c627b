/*
 * Checks ReplyContext, which holds the In-Reply-To id and the References list of a reply. The
 * tests cover validId's rule for one message id, the limits that validate and encode enforce,
 * decode's reading of stored JSON, and forMessage's building of a context from a received
 * message's headers. Failures are caught with catchFailure and compared against noFailure,
 * formatFailure or typeFailure values.
 */
#include "domain/reply_context.h"
#include "support/caught_failure.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace veltrano {
namespace {

using test::catchFailure;
using test::formatFailure;
using test::noFailure;
using test::typeFailure;

// The one format message shared by every rule broken inside a context.
const QString invalid = QStringLiteral("Invalid reply context.");

QString idOf(int n) { return QStringLiteral("<m%1@example.org>").arg(n); }

// Both ends are included, so ids(1, 20) gives 20 ids.
QStringList ids(int from, int to)
{
    QStringList list;
    for (int i = from; i <= to; ++i)
        list << idOf(i);
    return list;
}

// An id must be wrapped in one pair of angle brackets and contain exactly one "@" with text on
// both sides. The local part takes dot-atom characters only. The domain may be a bracketed
// literal, even an empty one, but without "]", "\" or spaces inside. White space, control
// characters, quotes, parentheses and non-ASCII letters are refused, and the whole id may be at
// most 512 characters: "<a@" + 508 + ">" is 512.
TEST(ReplyContext, MessageIdRule)
{
    const struct {
        QString text;
        bool valid;
    } cases[] = {
        {"<a@b>", true},
        {"a@b", false},
        {"<a@b", false},
        {"<a b@c>", false},
        {"<@b>", false},
        {"<a@>", false},
        {"<a@@b>", false},
        {"<ab>", false},
        {"<a@b>>", false},
        {"<<a@b>", false},
        {"<a.b!#$%&'*+/=?^_`{|}~-@x.y-z>", true},
        {"<a@[127.0.0.1]>", true},
        {"<a@[]>", true},
        {"<a@[a]b]>", false},
        {"<a@[a\\b]>", false},
        {"<a@[a b]>", false},
        {"<a\"b@c>", false},
        {"<a(b)@c>", false},
        {"<a@b\r\nBcc: x@y>", false},
        {"<a\t@b>", false},
        {"<a\x7f@b>", false},
        {QString::fromUtf8("<ä@b>"), false},
        {"<a@" + QString(508, 'd') + ">", true},  // 512 characters
        {"<a@" + QString(509, 'd') + ">", false}, // 513
    };
    for (const auto &c : cases)
        EXPECT_EQ(ReplyContext::validId(c.text), c.valid) << c.text.toStdString();
}

// A context may hold up to 20 distinct, valid, non-empty references. In-Reply-To must be a valid
// id but need not appear among them. encode fails exactly when validate does, so an invalid
// context is never serialised.
TEST(ReplyContext, ValidateAndEncode)
{
    const struct {
        const char *what;
        ReplyContext context;
        bool valid;
    } cases[] = {
        {"empty", ReplyContext(), true},
        {"20 references", ReplyContext(idOf(20), ids(1, 20)), true},
        {"21 references", ReplyContext(idOf(21), ids(1, 21)), false},
        {"a repeated reference", ReplyContext("", {idOf(1), idOf(2), idOf(1)}), false},
        {"an invalid reference", ReplyContext("", {idOf(1), "m2@example.org"}), false},
        {"an empty reference", ReplyContext("", {""}), false},
        {"an invalid In-Reply-To", ReplyContext("<a b@c>", {}), false},
        {"In-Reply-To not among the references", ReplyContext(idOf(9), {idOf(1)}), true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(catchFailure([&] { c.context.validate(); }), c.valid ? noFailure() : formatFailure(invalid))
            << c.what;
        EXPECT_EQ(catchFailure([&] { c.context.encode(); }), c.valid ? noFailure() : formatFailure(invalid))
            << c.what;
    }
    const ReplyContext context("<b@x>", {"<a@x>", "<b@x>"});
    // Compact JSON with inReplyTo before references, and decode of that text gives back an equal
    // context.
    EXPECT_EQ(context.encode(), R"({"inReplyTo":"<b@x>","references":["<a@x>","<b@x>"]})");
    EXPECT_EQ(ReplyContext::decode(context.encode()), context);
    EXPECT_EQ(ReplyContext().encode(), R"({"inReplyTo":"","references":[]})");
}

TEST(ReplyContext, DecodeReadsMissingAndNullAsEmptyAndRefusesTheRest)
{
    EXPECT_TRUE(ReplyContext::decode(std::nullopt).isEmpty());
    EXPECT_TRUE(ReplyContext::decode(QStringLiteral(R"({"inReplyTo":null,"references":null})")).isEmpty());
    EXPECT_TRUE(ReplyContext::decode(QStringLiteral("{}")).isEmpty());
    // Each missing or null field reads as empty on its own, so references alone are kept.
    EXPECT_EQ(ReplyContext::decode(QStringLiteral(R"({"references":["<a@x>"]})")), ReplyContext("", {"<a@x>"}));

    const QString padded = R"({"inReplyTo":"<a@x>"})";
    const struct {
        const char *what;
        QString text;
        test::CaughtFailure expected;
    } cases[] = {
        {"exactly 16,384 characters", padded + QString(16'384 - padded.size(), ' '), noFailure()},
        {"one character over", padded + QString(16'385 - padded.size(), ' '),
         formatFailure("Reply context too large.")},
        {"not JSON", "{", formatFailure("Invalid JSON text.")},
        {"an array", "[]", typeFailure()},
        {"In-Reply-To as a number", R"({"inReplyTo":5})", typeFailure()},
        {"references as text", R"({"references":"<a@x>"})", typeFailure()},
        {"a reference that is not text", R"({"references":["<a@x>",1]})", typeFailure()},
        {"a null reference", R"({"references":[null]})", typeFailure()},
        {"an invalid id", R"({"inReplyTo":"a@x"})", formatFailure(invalid)},
        {"a repeated reference", R"({"references":["<a@x>","<a@x>"]})", formatFailure(invalid)},
        {"a header break in an id", R"({"inReplyTo":"<a@x>\r\nBcc: <b@y>"})", formatFailure(invalid)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(catchFailure([&] { ReplyContext::decode(c.text); }), c.expected) << c.what;
}

// Rules traced by the cases: Message-ID is trimmed and used only when it is a single valid id.
// References are taken from the References header when it is non-empty, and otherwise from
// In-Reply-To if that holds exactly one id. Invalid pieces are skipped, and a piece like "<<b@x>"
// yields "<b@x>". Repeats and the own id are removed with first-seen order kept, and the own id is
// appended last and also becomes In-Reply-To.
TEST(ReplyContext, ForMessageBuildsTheThreadOfAReply)
{
    const QString thirtyRefs = ids(1, 30).join(' ');
    const struct {
        const char *what;
        std::optional<QString> messageId, references, inReplyTo;
        ReplyContext expected;
    } cases[] = {
        {"nothing", std::nullopt, std::nullopt, std::nullopt, ReplyContext()},
        {"own id only", " <own@x> ", std::nullopt, std::nullopt, ReplyContext("<own@x>", {"<own@x>"})},
        {"two ids in Message-ID", "<a@x> <b@x>", "<r@x>", std::nullopt, ReplyContext("", {"<r@x>"})},
        {"an invalid Message-ID", "<a b@x>", "<r@x>", std::nullopt, ReplyContext("", {"<r@x>"})},
        {"empty References, one In-Reply-To", "<own@x>", "", "<p@x>", ReplyContext("<own@x>", {"<p@x>", "<own@x>"})},
        {"two In-Reply-To ids are ignored", "<own@x>", std::nullopt, "<p@x> <q@x>", ReplyContext("<own@x>", {"<own@x>"})},
        {"References win over In-Reply-To", "<own@x>", "<r@x>", "<p@x>", ReplyContext("<own@x>", {"<r@x>", "<own@x>"})},
        {"own id and repeats removed, order kept", "<own@x>", "<a@x> <own@x>\r\n <b@x> <a@x> <c@x>", std::nullopt,
         ReplyContext("<own@x>", {"<a@x>", "<b@x>", "<c@x>", "<own@x>"})},
        {"invalid and nested pieces skipped", "<own@x>", "junk <a@x>, <<b@x> <c d@x> e@x> <f@x>", std::nullopt,
         ReplyContext("<own@x>", {"<a@x>", "<b@x>", "<f@x>", "<own@x>"})},
        {"30 references and an own id", "<own@x>", thirtyRefs, std::nullopt,
         ReplyContext("<own@x>", QStringList{idOf(1)} + ids(13, 30) + QStringList{"<own@x>"})},
        {"30 references, no own id", std::nullopt, thirtyRefs, std::nullopt,
         ReplyContext("", QStringList{idOf(1)} + ids(12, 30))},
        {"over-long header gives nothing", "<own@x>", "<a@x>" + QString(16'380, ' '), std::nullopt,
         ReplyContext("<own@x>", {"<own@x>"})},
    };
    for (const auto &c : cases) {
        const ReplyContext context = ReplyContext::forMessage(c.messageId, c.references, c.inReplyTo);
        EXPECT_EQ(context.inReplyTo(), c.expected.inReplyTo()) << c.what;
        EXPECT_EQ(context.references(), c.expected.references()) << c.what;
        // Every context forMessage builds must pass validate.
        EXPECT_EQ(catchFailure([&] { context.validate(); }), noFailure()) << c.what;
    }
}

} // namespace
} // namespace veltrano
