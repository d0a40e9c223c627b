/*
 * Checks the IMAP settings record's MIME form and the functions that read it. It covers the exact
 * text imapSettingsRecordMessage builds and the line wrapping of base64Lines. It also covers which
 * text imapSettingsRecordText takes from messages of several MIME shapes, and how
 * imapSettingsRecordGroup finds the group header.
 */
#include "mail/settings/settings_record_message.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace veltrano::settings {
namespace {

const QString kGroup = QString(32, QLatin1Char('c'));

// The headers must end in their own CRLF; this adds the blank line that separates them from the
// body.
QByteArray message(const QByteArray &headers, const QByteArray &body)
{
    return headers + "\r\n" + body;
}

TEST(SettingsRecordMessage, TheImapRecordHasItsFixedFormWithoutDateOrMessageId)
{
    EXPECT_EQ(imapSettingsRecordMessage(kGroup, QStringLiteral("{\"v\":1}")),
              "From: Veltrano Test <settings@veltrano.invalid>\r\n"
              "Subject: Veltrano encrypted experiment\r\n"
              "X-Veltrano-Experiment: " + kGroup.toLatin1() + "\r\n"
              "MIME-Version: 1.0\r\n"
              "Content-Type: text/plain; charset=utf-8\r\n"
              "Content-Transfer-Encoding: base64\r\n"
              "\r\n"
              "eyJ2IjoxfQ==\r\n");
    // 115 bytes encode to 156 characters: two lines of 76 and one of 4, each ending in CRLF.
    // Splitting at LF therefore leaves a fourth, empty piece.
    const QByteArray lines = base64Lines(QByteArray(115, 'x')); // 156 base64 characters
    EXPECT_EQ(lines.split('\n').size(), 4);
    EXPECT_EQ(lines.indexOf("\r\n"), 76);
    EXPECT_TRUE(lines.endsWith("\r\n"));
    // 57 bytes encode to exactly 76 characters, giving one line plus CRLF and no empty line after
    // it.
    EXPECT_EQ(base64Lines(QByteArray(57, 'x')).size(), 78); // exactly one full line
}

TEST(SettingsRecordMessage, TheImapRecordTextIsThePlainTextTrimmedWithinItsLimit)
{
    const QString long8192 = QString(8192, QLatin1Char('e'));
    struct Case {
        const char *name;
        QByteArray raw;
        std::optional<QString> text;
    };
    // The 8,192 limit applies before trimming, so a trailing space that trimming would drop still
    // makes 8,193 and is refused. Quoted-printable is decoded even in a single part that is not
    // text. A multipart yields its text/plain part, and bytes invalid in the declared charset
    // yield nullopt.
    const Case cases[] = {
        {"our own message", imapSettingsRecordMessage(kGroup, QStringLiteral("caf\u00e9")), QStringLiteral("caf\u00e9")},
        {"blank lines around the text",
         message("Content-Transfer-Encoding: base64\r\n", QByteArray("\r\n  envelope \n\r\n").toBase64() + "\r\n"),
         QStringLiteral("envelope")},
        {"8,192 characters", imapSettingsRecordMessage(kGroup, long8192), long8192},
        {"8,193 characters", imapSettingsRecordMessage(kGroup, long8192 + QLatin1Char('e')), std::nullopt},
        {"8,193 before trimming", imapSettingsRecordMessage(kGroup, long8192 + QLatin1Char(' ')), std::nullopt},
        {"a single part of another type, quoted-printable",
         message("Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: quoted-printable\r\n", "a=3Db\r\n"),
         QStringLiteral("a=b")},
        {"the text/plain part of a multipart",
         message("Content-Type: multipart/mixed; boundary=b\r\n",
                 "--b\r\nContent-Type: image/png\r\n\r\nPNG\r\n--b\r\nContent-Type: text/plain\r\n\r\nrecord\r\n--b--\r\n"),
         QStringLiteral("record")},
        {"a multipart without text",
         message("Content-Type: multipart/mixed; boundary=b\r\n", "--b\r\nContent-Type: image/png\r\n\r\nPNG\r\n--b--\r\n"),
         std::nullopt},
        {"a charset the bytes are not in", message("Content-Type: text/plain; charset=utf-8\r\n", "\xff\xfe\r\n"),
         std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(imapSettingsRecordText(c.raw) == c.text);
    }
}

TEST(SettingsRecordMessage, TheGroupHeaderIsFoundInAnyLetterCase)
{
    EXPECT_EQ(imapSettingsRecordGroup(imapSettingsRecordMessage(kGroup, QStringLiteral("x"))), kGroup);
    // The header name is matched in mixed case, and the spaces around the value are dropped.
    EXPECT_EQ(imapSettingsRecordGroup(message("x-veltrano-EXPERIMENT:  " + kGroup.toLatin1() + " \r\n", "x\r\n")), kGroup);
    EXPECT_EQ(imapSettingsRecordGroup(message("Subject: x\r\n", "x\r\n")), std::nullopt);
}

} // namespace
} // namespace veltrano::settings
