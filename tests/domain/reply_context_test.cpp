#include "core/errors.h"
#include "domain/draft_mailbox.h"
#include "domain/reply_context.h"

#include <QSet>

#include <gtest/gtest.h>

namespace veltrano {
namespace {

TEST(ReplyContext, ValidIdsAndContexts)
{
    struct Case {
        QString id;
        bool valid;
    } const cases[] = {
        {"<a@b>", true},
        {"<x.y+tag@[192.168.0.1]>", true},
        {"<x@[]>", true},
        {"a@b", false},
        {"<a b@c>", false},
        {"<@b>", false},
        {"<a@>", false},
        {"<a@b>\r\nBcc: x", false},
        {"<a@[b\\c]>", false},
        {"<a@b\x01>", false},
        {"<" + QString(506, QLatin1Char('a')) + "@b>", true}, // 510
        {"<" + QString(508, QLatin1Char('a')) + "@b>", true}, // 512
        {"<" + QString(509, QLatin1Char('a')) + "@b>", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ReplyContext::validId(c.id), c.valid) << c.id.toStdString();

    EXPECT_NO_THROW(ReplyContext().validate());
    EXPECT_NO_THROW(ReplyContext("<a@b>", {"<r@b>", "<a@b>"}).validate());
    QStringList twenty;
    for (int i = 0; i < 20; ++i)
        twenty.append(QStringLiteral("<%1@b>").arg(i));
    EXPECT_NO_THROW(ReplyContext("", twenty).validate());
    for (const ReplyContext &invalid : {ReplyContext("a@b", {}), ReplyContext("", {"<a@b>", "<a@b>"}),
                                        ReplyContext("", twenty + QStringList{"<20@b>"}),
                                        ReplyContext("", {"<a@b>", "bad"})}) {
        try {
            invalid.validate();
            ADD_FAILURE() << "accepted " << invalid.references().join(',').toStdString();
        } catch (const FormatError &error) {
            EXPECT_EQ(error.message(), QStringLiteral("Invalid reply context."));
        }
    }
}

TEST(ReplyContext, EncodeAndDecode)
{
    const ReplyContext context("<b@x>", {"<a@x>", "<b@x>"});
    EXPECT_EQ(context.encode(), QStringLiteral(R"({"inReplyTo":"<b@x>","references":["<a@x>","<b@x>"]})"));
    EXPECT_EQ(ReplyContext::decode(context.encode()), context);
    EXPECT_EQ(ReplyContext::decode(std::nullopt), ReplyContext());
    EXPECT_EQ(ReplyContext::decode(QStringLiteral(R"({"inReplyTo":null,"references":null})")), ReplyContext());
    EXPECT_EQ(ReplyContext::decode(QStringLiteral("{}")), ReplyContext());
    EXPECT_THROW(ReplyContext("bad", {}).encode(), FormatError);

    struct Case {
        QString text;
        const char *sentence; // nullptr: a TypeError
    } const cases[] = {
        {QStringLiteral("[]"), nullptr},
        {QStringLiteral(R"({"inReplyTo":5})"), nullptr},
        {QStringLiteral(R"({"references":["<a@x>",7]})"), nullptr},
        {QStringLiteral(R"({"references":["<a@x>","<a@x>"]})"), "Invalid reply context."},
        {QStringLiteral("{"), "Invalid JSON text."},
        {QStringLiteral("{\"inReplyTo\":\"") + QString(16'370, QLatin1Char(' ')) + QStringLiteral("\"}"),
         "Reply context too large."},
    };
    for (const Case &c : cases) {
        try {
            ReplyContext::decode(c.text);
            ADD_FAILURE() << "decoded " << c.text.left(40).toStdString();
        } catch (const TypeError &) {
            EXPECT_EQ(c.sentence, nullptr) << c.text.left(40).toStdString();
        } catch (const FormatError &error) {
            ASSERT_NE(c.sentence, nullptr) << c.text.left(40).toStdString();
            EXPECT_EQ(error.message(), QString::fromUtf8(c.sentence));
        }
    }
}

TEST(DraftMailbox, LowerCasesTheHostAndRefusesInvalidIdentities)
{
    const DraftMailbox upper("IMAP.Example.com", 993, false, "ada");
    EXPECT_EQ(upper.host(), QStringLiteral("imap.example.com"));
    EXPECT_EQ(upper, DraftMailbox("imap.example.com", 993, false, "ada"));
    EXPECT_EQ(QSet<DraftMailbox>({upper, DraftMailbox("imap.example.com", 993, false, "ada")}).size(), 1);

    struct Case {
        QString host;
        qint64 port;
        QString username;
    } const refused[] = {
        {"imap.example.com:993", 993, "ada"}, {"", 993, "ada"}, {QString(254, 'a'), 993, "ada"},
        {"imap.example.com", 0, "ada"},       {"imap.example.com", 65536, "ada"},
        {"imap.example.com", 993, ""},        {"imap.example.com", 993, "a\nb"},
        {"imap.example.com", 993, QString(1025, 'u')},
    };
    for (const Case &c : refused) {
        try {
            DraftMailbox(c.host, c.port, false, c.username);
            ADD_FAILURE() << "accepted " << c.host.toStdString() << " " << c.port;
        } catch (const FormatError &error) {
            EXPECT_EQ(error.message(), QStringLiteral("Invalid draft mailbox identity."));
        }
    }
    EXPECT_NO_THROW(DraftMailbox(QString(253, 'a'), 65535, true, QString(1024, 'u')));
}

} // namespace
} // namespace veltrano
