/*
 * Tests mailItem, which builds a MailItem from a parsed MimeMessage, a uid-and-flags pair, and a
 * source record. The source gives the folder and validity and, when the body was loaded, the
 * prepared body, the formatted body and the inline content ids. Local helpers build header-only
 * items, loaded items and base64 attachment parts. The cases check that each header read falls
 * back instead of failing, and that recipients, reply context and read and starred state come from
 * the headers and flags. They also check that header-only items carry no body or attachments, and
 * that the attachment list keeps to its count and byte caps.
 */
#include "mime_fixtures.h"

#include "core/errors.h"
#include "mail/mime/mime_mail_item.h"

#include <gtest/gtest.h>

using namespace veltrano;
using namespace veltrano::mime;
using veltrano::mime::test::crlf;
using veltrano::mime::test::multipartMixed;

namespace {

// The extra newline ends the header block with an empty body; the item gets uid 42 in folder INBOX
// at validity 7.
MailItem headerItem(const QByteArray &headers, QStringList flags = {})
{
    return mailItem(MimeMessage::parse(crlf(headers + "\n")), {42, std::move(flags)}, {"INBOX", 7});
}

MailItem loadedItem(const QByteArray &raw, QStringList inlineIds = {})
{
    // The true flag marks the body as loaded, so body() and formattedBody() return the last two
    // strings. inlineIds lists the content ids that count as referred to by the body.
    MailItemSource source{"INBOX", 7, true, std::move(inlineIds), QStringLiteral("prepared"), QStringLiteral("{}")};
    return mailItem(MimeMessage::parse(raw), {42, {}}, source);
}

// Splits base64 into 76-character lines as mail carries it; 100 encoded characters, for example,
// give a 76-character line and a 24-character line.
QByteArray base64Lines(const QByteArray &bytes)
{
    const QByteArray encoded = bytes.toBase64();
    QByteArray out;
    for (qsizetype i = 0; i < encoded.size(); i += 76)
        out += encoded.mid(i, 76) + "\n";
    return out;
}

QByteArray attachmentPart(const QByteArray &name, const QByteArray &bytes)
{
    return "Content-Type: application/octet-stream\nContent-Disposition: attachment; filename=\"" + name +
           "\"\nContent-Transfer-Encoding: base64\n\n" + base64Lines(bytes);
}

} // namespace

TEST(MimeMailItemTest, ReadsEveryHeaderDefensively)
{
    struct Case {
        const char *name;
        QByteArray headers;
        QString from;
        QString email;
        QString subject;
        QDateTime date;
    };
    // The epoch is the expected date whenever Date is missing or cannot be parsed.
    const QDateTime epoch = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    const QDateTime sent(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
    const QByteArray date = "Date: Fri, 02 Jan 2026 03:04:05 +0000\n";
    // A missing Subject and one of 70 000 bytes both read as "(Unreadable subject)", while an
    // empty Subject header reads as an empty string. A missing From gives "Unknown sender" with an
    // empty email.
    const Case cases[] = {
        {"named sender", "From: =?UTF-8?Q?J=C3=B6rg?= <jorg@example.org>\nSubject: Hi\n" + date, u"Jörg"_qs,
         "jorg@example.org", "Hi", sent},
        {"address only", "From: ann@example.org\nSubject: =?UTF-8?B?w6k=?=\n" + date, "ann@example.org",
         "ann@example.org", u"é"_qs, sent},
        {"no sender, subject or date", "X-Other: 1\n", "Unknown sender", "", "(Unreadable subject)", epoch},
        {"unreadable date", "From: ann@example.org\nSubject: \nDate: the day after tomorrow\n", "ann@example.org",
         "ann@example.org", "", epoch},
        {"over-long subject", "From: ann@example.org\nSubject: " + QByteArray(70'000, 's') + "\n" + date,
         "ann@example.org", "ann@example.org", "(Unreadable subject)", sent},
    };
    for (const Case &c : cases) {
        const MailItem item = headerItem(c.headers);
        EXPECT_EQ(item.from(), c.from) << c.name;
        EXPECT_EQ(item.email(), c.email) << c.name;
        EXPECT_EQ(item.subject(), c.subject) << c.name;
        EXPECT_EQ(item.date(), c.date) << c.name;
        EXPECT_EQ(item.uid(), 42);
        EXPECT_EQ(item.validity(), 7);
        EXPECT_EQ(item.folder(), "INBOX");
        // None of these items carries a graph id.
        EXPECT_FALSE(item.graphId().has_value());
    }
}

TEST(MimeMailItemTest, RecipientsReplyContextAndFlags)
{
    // The References header folds onto a second line, and the empty group
    // "undisclosed-recipients:;" must give no Cc addresses. "\SEEN" in capitals still counts as
    // read.
    const MailItem item = headerItem("From: ann@example.org\n"
                                     "To: Bob <bob@example.org>, carl@example.org\n"
                                     "Cc: undisclosed-recipients:;\n"
                                     "Reply-To: list@example.org\n"
                                     "Message-ID: <m3@example.org>\n"
                                     "References: <m1@example.org>\n <m2@example.org>\n"
                                     "In-Reply-To: <m2@example.org>\n",
                                     {"\\SEEN", "\\Flagged"});
    EXPECT_EQ(item.toAddresses(), QStringList({"bob@example.org", "carl@example.org"}));
    EXPECT_TRUE(item.ccAddresses().isEmpty());
    EXPECT_EQ(item.replyToAddresses(), QStringList({"list@example.org"}));
    // The reference list is References followed by the message's own Message-ID, which is also
    // what a reply answers.
    EXPECT_EQ(item.replyContext(),
              ReplyContext("<m3@example.org>", {"<m1@example.org>", "<m2@example.org>", "<m3@example.org>"}));
    EXPECT_TRUE(item.read());
    EXPECT_TRUE(item.starred());

    // A Message-ID that is no valid id gives the empty context.
    EXPECT_EQ(headerItem("Message-ID: not an id\n").replyContext(), ReplyContext());
    // \Answered alone does not mark the item read.
    EXPECT_FALSE(headerItem("Subject: x\n", {"\\Answered"}).read());

    // A recipient header too long to read gives an empty list; the others still read.
    const MailItem longTo =
        headerItem("To: " + QByteArray(70'000, 'a') + "@example.org\nCc: cc@example.org\nMessage-ID: <m@x>\n");
    EXPECT_TRUE(longTo.toAddresses().isEmpty());
    EXPECT_EQ(longTo.ccAddresses(), QStringList({"cc@example.org"}));
    EXPECT_EQ(longTo.replyContext().inReplyTo(), "<m@x>");
}

TEST(MimeMailItemTest, AMessageWithoutUidIsRefused)
{
    // A message without a uid throws FormatError instead of becoming an item.
    EXPECT_THROW(mailItem(MimeMessage::parse(crlf("Subject: x\n\n")), {std::nullopt, {}}, {"INBOX", 7}), FormatError);
}

TEST(MimeMailItemTest, HeaderOnlyAnswersCarryNoBody)
{
    const QByteArray raw = multipartMixed({attachmentPart("a.pdf", "pdf bytes")});
    // With the loaded flag false, "ignored" is not used: the body is empty, formattedBody is
    // nullopt, and the attachment in the message is not listed.
    const MailItem item = mailItem(MimeMessage::parse(raw), {42, {}}, {"INBOX", 7, false, {}, "ignored", "{}"});
    EXPECT_FALSE(item.bodyLoaded());
    EXPECT_EQ(item.body(), "");
    EXPECT_FALSE(item.formattedBody().has_value());
    EXPECT_TRUE(item.attachments().isEmpty());
}

TEST(MimeMailItemTest, CollectsAttachmentsAndInlinePictures)
{
    const QByteArray png("\x89PNG\r\n\x1a\n", 8);
    // The PNG's Content-ID differs in case from the cid in the HTML and from the inline id, yet it
    // is still matched as the referred-to inline picture. The HTML part itself is not listed.
    const QByteArray raw = multipartMixed({
        "Content-Type: text/html\n\n<p><img src=\"cid:logo@example.org\"></p>",
        // Referred to and unnamed: an inline picture.
        "Content-Type: image/png\nContent-ID: <Logo@Example.org>\nContent-Transfer-Encoding: base64\n\n" +
            base64Lines(png),
        // Unnamed, not referred to, no attachment disposition: not listed.
        "Content-Type: image/gif\nContent-ID: <spacer@example.org>\n\nGIF89a",
        attachmentPart("report.pdf", "%PDF-1.4"),
        // An attachment without a name.
        "Content-Type: application/octet-stream\nContent-Disposition: attachment\n\nraw",
        // A name in the Content-Type only, RFC 2231 encoded.
        "Content-Type: text/plain; name*=UTF-8''r%C3%A9sum%C3%A9.txt\n\nCV",
        // An RFC 2047 encoded file name, as many senders write it.
        "Content-Type: image/jpeg\nContent-Disposition: inline; filename=\"=?UTF-8?B?w6l0w6kuanBn?=\"\n\nJPG",
        // An encoding nobody knows: listed without bytes.
        "Content-Type: application/zip\nContent-Disposition: attachment; filename=a.zip\n"
        "Content-Transfer-Encoding: x-private\n\n???",
    });
    const MailItem item = loadedItem(raw, {"logo@example.org"});
    EXPECT_TRUE(item.bodyLoaded());
    EXPECT_EQ(item.body(), "prepared");
    EXPECT_EQ(item.formattedBody(), "{}");
    EXPECT_FALSE(item.attachmentsTruncated());
    // Each entry is a name, a decoded size and a payload of bytes, content id and inline flag.
    // Unnamed parts are named "embedded image", and the x-private part has size 0 and no bytes.
    const QList<MailAttachment> expected = {
        MailAttachment("embedded image", 8, {png, QStringLiteral("logo@example.org"), true}),
        MailAttachment("report.pdf", 8, {QByteArray("%PDF-1.4")}),
        MailAttachment("embedded image", 3, {QByteArray("raw")}),
        MailAttachment(u"résumé.txt"_qs, 2, {QByteArray("CV")}),
        MailAttachment(u"été.jpg"_qs, 3, {QByteArray("JPG")}),
        MailAttachment("a.zip", 0, {}),
    };
    EXPECT_EQ(item.attachments(), expected);
}

TEST(MimeMailItemTest, ListsAtMostOneHundredAttachments)
{
    QList<QByteArray> parts;
    // 101 attachments: only the first 100 are listed, ending at file99.txt, and the truncation
    // flag is set.
    for (int i = 0; i < 101; ++i)
        parts.append(attachmentPart("file" + QByteArray::number(i) + ".txt", "x"));
    const MailItem item = loadedItem(multipartMixed(parts));
    EXPECT_EQ(item.attachments().size(), 100);
    EXPECT_EQ(item.attachments().last().name(), "file99.txt");
    EXPECT_TRUE(item.attachmentsTruncated());
}

TEST(MimeMailItemTest, KeepsTheBytesOfAttachmentsUpToTenMebibytes)
{
    // At exactly kMaxAttachmentBytes the bytes are kept; one byte more keeps only the size.
    for (const qsizetype size : {kMaxAttachmentBytes, kMaxAttachmentBytes + 1}) {
        const MailItem item = loadedItem(multipartMixed({attachmentPart("big.bin", QByteArray(size, 'z'))}));
        ASSERT_EQ(item.attachments().size(), 1);
        EXPECT_EQ(item.attachments()[0].size(), size);
        EXPECT_EQ(item.attachments()[0].bytes().has_value(), size <= kMaxAttachmentBytes) << size;
    }
}
