// The I/O-free tier of the SMTP client: reply parsing, DATA framing and the
// sign-in commands' answers.

#include "mail/smtp/smtp_auth_commands.h"
#include "mail/smtp/smtp_data.h"
#include "mail/smtp/smtp_error.h"
#include "mail/smtp/smtp_reply.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace veltrano::smtp {
namespace {

// Feeds the lines in order; returns every reply completed.
QList<SmtpReply> parse(const QList<QByteArray> &lines, SmtpReplyLimits limits = {})
{
    // Every input here ends with a complete reply, so the parser must not be left inside one.
    SmtpReplyParser parser(limits);
    QList<SmtpReply> replies;
    for (const QByteArray &line : lines) {
        if (auto reply = parser.addLine(line))
            replies.append(*reply);
    }
    EXPECT_FALSE(parser.inReply());
    return replies;
}

TEST(SmtpReplyParser, ReadsSingleAndMultiLineReplies)
{
    // Lines may end in CRLF, in a bare LF or in nothing, as the last line shows. A '-' after the
    // code continues the reply, and a space ends it.
    const auto replies = parse({"220 rig.test ready\r\n", "250-rig.test\r\n", "250-AUTH PLAIN LOGIN\r\n",
                                "250-8BITMIME\n", "250 HELP\r\n", "354\r\n", "334 \r\n", "535 5.7.8 no"});
    ASSERT_EQ(replies.size(), 5);
    EXPECT_EQ(replies[0], (SmtpReply{220, {"rig.test ready"}}));
    EXPECT_EQ(replies[1], (SmtpReply{250, {"rig.test", "AUTH PLAIN LOGIN", "8BITMIME", "HELP"}}));
    // A code with no text gives one empty text line.
    EXPECT_EQ(replies[2], (SmtpReply{354, {""}}));
    EXPECT_EQ(replies[3], (SmtpReply{334, {""}}));
    EXPECT_EQ(replies[4].code, 535);
    // For 535, text() gives what follows the code: the enhanced status and the message.
    EXPECT_EQ(replies[4].text(), QStringLiteral("5.7.8 no"));
    EXPECT_TRUE(replies[1].isPositive());
    EXPECT_TRUE(replies[2].isIntermediate());
}

TEST(SmtpReplyParser, RefusesBrokenLinesAndStartsAfreshAfterwards)
{
    struct Case {
        const char *name;
        QList<QByteArray> lines;
    };
    const Case cases[] = {
        {"no code", {"hello\r\n"}},
        {"short code", {"25\r\n"}},
        {"first digit out of range", {"650 no\r\n"}},
        {"second digit out of range", {"260 no\r\n"}},
        {"letter in the code", {"2x0 no\r\n"}},
        {"no separator", {"250OK\r\n"}},
        {"codes differ", {"250-a\r\n", "251 b\r\n"}},
        {"line over the bound", {"250 " + QByteArray(60, 'a') + "\r\n"}},
        {"too many lines", {"250-a\r\n", "250-b\r\n", "250-c\r\n", "250 d\r\n"}},
    };
    // With limits of 64 bytes and 3 lines, the long case is 4 + 60 + 2 = 66 bytes, and the last
    // case has four lines.
    const SmtpReplyLimits limits{.maxLineBytes = 64, .maxLines = 3};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SmtpReplyParser parser(limits);
        bool failed = false;
        for (const QByteArray &line : c.lines) {
            try {
                parser.addLine(line);
            } catch (const SmtpFormatError &) {
                failed = true;
                break;
            }
        }
        // Each broken input throws SmtpFormatError, and the parser drops the partial reply, so the
        // next well-formed line parses on its own.
        EXPECT_TRUE(failed);
        EXPECT_FALSE(parser.inReply());
        EXPECT_EQ(parser.addLine("250 fine\r\n"), (SmtpReply{250, {"fine"}}));
    }
}

TEST(SmtpDataBlock, StuffsDotsAndSendsEveryLineEndAsCrlf)
{
    struct Case {
        const char *name;
        QByteArray message;
        QByteArray sent;
    };
    // A dot opening a line gets one more dot, every line end goes out as CRLF, and a missing final
    // CRLF is added. The data then ends with a lone dot line. A CR just before CRLF ends a line of
    // its own, leaving an empty line after it.
    const Case cases[] = {
        {"plain", "a\r\nb\r\n", "a\r\nb\r\n.\r\n"},
        {"dots at line starts only", ".\r\n..\r\n.a\r\nb.c\r\n .d\r\n", "..\r\n...\r\n..a\r\nb.c\r\n .d\r\n.\r\n"},
        {"dot on the first line", ".start", "..start\r\n.\r\n"},
        {"missing final line end", "a\r\nb", "a\r\nb\r\n.\r\n"},
        {"empty", "", ".\r\n"},
        // A bare LF or CR never reaches the server: "\n.\n" must not end the
        // data on one server and not on another.
        {"bare line ends", "a\n.\nb\rc\r\n", "a\r\n..\r\nb\r\nc\r\n.\r\n"},
        {"CR before CRLF", "a\r\r\nb\r\n", "a\r\n\r\nb\r\n.\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(smtpDataBlock(c.message), c.sent);
    }
}

TEST(SmtpSaslCommands, AnswerOnlyTheChallengesTheirMechanismHas)
{
    const SmtpReply challenge{334, {""}};
    const SmtpReply accepted{235, {"ok"}};

    SmtpSaslCommand plain = sasl::plain(QStringLiteral("alice"), QStringLiteral("s\u00e9cret"));
    // PLAIN sends NUL, user, NUL, password in UTF-8 within the command: 1 + 5 + 1 + 7 bytes, since
    // é takes two. The literal is split so the hex escape does not swallow the c that follows.
    EXPECT_EQ(plain.command(), "AUTH PLAIN " + QByteArray("\0alice\0s\xc3\xa9" "cret", 14).toBase64());
    EXPECT_EQ(plain.redactedText(), QStringLiteral("AUTH PLAIN (redacted)"));
    EXPECT_TRUE(plain.isCommandDone(accepted));
    // A server that ignored the initial response gets "*" (cancel), once.
    EXPECT_FALSE(plain.isCommandDone(challenge));
    EXPECT_EQ(plain.nextCommand(challenge), QByteArray("*"));
    EXPECT_TRUE(plain.isCommandDone(challenge));
    EXPECT_EQ(plain.nextCommand(challenge), std::nullopt);

    SmtpSaslCommand login = sasl::login(QStringLiteral("alice"), QStringLiteral("secret"));
    EXPECT_EQ(login.command(), "AUTH LOGIN");
    // LOGIN answers each of two challenges with one base64 credential and counts as done after the
    // second answer.
    EXPECT_EQ(login.nextCommand(challenge), QByteArray("YWxpY2U="));
    EXPECT_EQ(login.nextCommand(challenge), QByteArray("c2VjcmV0"));
    EXPECT_TRUE(login.isCommandDone(challenge));

    SmtpSaslCommand xoauth2 = sasl::xoauth2(QStringLiteral("alice"), QStringLiteral("tok"));
    // XOAUTH2 puts the user and the bearer token, separated by 0x01 and ended by two 0x01 bytes,
    // base64 encoded in the command; the literal is split for the same hex escape reason.
    EXPECT_EQ(xoauth2.command(), "AUTH XOAUTH2 " + QByteArray("user=alice\x01" "auth=Bearer tok\x01\x01").toBase64());
    EXPECT_EQ(xoauth2.redactedText(), QStringLiteral("AUTH XOAUTH2 (redacted)"));
    // A 334 after XOAUTH2 is answered with an empty line, after which the command counts as done.
    EXPECT_EQ(xoauth2.nextCommand(challenge), QByteArray(""));
    EXPECT_TRUE(xoauth2.isCommandDone(challenge));
}

TEST(SmtpSaslCommands, RefuseCredentialsThatWouldBreakTheFraming)
{
    // A NUL inside a name or password would shift PLAIN's fields, and 0x01 would do the same in
    // XOAUTH2; a line break in an XOAUTH2 user name is refused too.
    const QString nul = QStringLiteral("a") + QChar(0) + QStringLiteral("b");
    EXPECT_THROW(sasl::plain(QStringLiteral("alice"), nul), ArgumentError);
    EXPECT_THROW(sasl::plain(nul, QStringLiteral("secret")), ArgumentError);
    EXPECT_THROW(sasl::login(QStringLiteral("alice"), nul), ArgumentError);
    EXPECT_THROW(sasl::xoauth2(QStringLiteral("alice"), QStringLiteral("t\x01x")), ArgumentError);
    EXPECT_THROW(sasl::xoauth2(QStringLiteral("al\nice"), QStringLiteral("token")), ArgumentError);
    // Line breaks are harmless inside base64 and valid in a PLAIN password.
    EXPECT_NO_THROW(sasl::plain(QStringLiteral("alice"), QStringLiteral("a\r\nb")));
}

} // namespace
} // namespace veltrano::smtp
