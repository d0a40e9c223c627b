/*
 * Tests MimeMessage, reached through the fixture helpers that turn newline-written text into CRLF
 * mail. A parsed message answers header reads (subject, date, addresses by field, raw headers) and
 * decodes text parts by subtype. It also exposes a flat list of parts with access to each part's
 * raw content. The cases cover encoded words, group addresses, strict charset decoding,
 * FormatError for undecodable text, the message, header and part-count limits, and decoded line
 * breaks in subjects, names and file names reading as one space.
 */
#include "mime_fixtures.h"

#include "core/errors.h"
#include "mail/mime/mime_message.h"

#include <gtest/gtest.h>

using namespace veltrano;
using namespace veltrano::mime;
using veltrano::mime::test::crlf;
using veltrano::mime::test::message;
using veltrano::mime::test::multipartMixed;

namespace {

// A two-part alternative: a Latin-1 quoted-printable plain part and a UTF-8 base64 HTML part. The
// To header mixes a plain address with a group named Team.
const char *kAlternative = R"(From: "Ann Example" <ann@example.org>
To: bob@example.org, Team: carl@example.org, dora@example.org;
Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=
Date: Tue, 3 Mar 2026 10:15:00 +0100
MIME-Version: 1.0
Content-Type: multipart/alternative; boundary="alt"

--alt
Content-Type: text/plain; charset=iso-8859-1
Content-Transfer-Encoding: quoted-printable

Gr=FC=DFe aus K=F6ln
--alt
Content-Type: text/html; charset=utf-8
Content-Transfer-Encoding: base64

PHA+R3LDvMOfZTwvcD4=
--alt--
)";

} // namespace

TEST(MimeMessageTest, ReadsHeadersOfAMultipartAlternativeMessage)
{
    const MimeMessage m = message(kAlternative);
    EXPECT_EQ(m.subject(), QStringLiteral(u"Grüße"));
    // The +0100 offset is converted to UTC, so 10:15 becomes 09:15.
    EXPECT_EQ(m.date(), QDateTime(QDate(2026, 3, 3), QTime(9, 15), Qt::UTC));
    const QList<MimeAddress> from = m.addresses(MimeAddressField::From);
    ASSERT_EQ(from.size(), 1);
    EXPECT_EQ(from[0].name, u"Ann Example");
    EXPECT_EQ(from[0].email, u"ann@example.org");
    // Group members stand in place of their group (RFC 5322 3.4).
    QStringList to;
    for (const MimeAddress &a : m.addresses(MimeAddressField::To))
        to.append(a.email);
    EXPECT_EQ(to, QStringList({"bob@example.org", "carl@example.org", "dora@example.org"}));
    EXPECT_TRUE(m.addresses(MimeAddressField::Cc).isEmpty());
    // A header absent from the message reads as nullopt.
    EXPECT_EQ(m.rawHeader("Message-ID"), std::nullopt);
}

TEST(MimeMessageTest, ExtractsEachTextPartWithItsTransferEncodingAndCharset)
{
    const MimeMessage m = message(kAlternative);
    EXPECT_EQ(m.decodeTextPart(u"plain"), QStringLiteral(u"Grüße aus Köln"));
    EXPECT_EQ(m.decodeTextPart(u"html"), QStringLiteral(u"<p>Grüße</p>"));
    // The raw bytes are kept as they came.
    EXPECT_EQ(m.raw(), crlf(kAlternative));
}

TEST(MimeMessageTest, TextExtractionSkipsAttachedTextAndEncapsulatedMessages)
{
    // The attached notes and the text inside the message/rfc822 part are both skipped, which
    // leaves no HTML body at all.
    const MimeMessage m = MimeMessage::parse(multipartMixed({
        "Content-Type: text/plain\nContent-Disposition: attachment; filename=notes.txt\n\nattached notes",
        "Content-Type: message/rfc822\n\nSubject: inner\nContent-Type: text/html\n\n<p>inner</p>",
        "Content-Type: text/plain; charset=\"UTF-8\"\n\nthe body",
    }));
    EXPECT_EQ(m.decodeTextPart(u"plain"), QStringLiteral("the body"));
    EXPECT_EQ(m.decodeTextPart(u"html"), std::nullopt);
    ASSERT_EQ(m.parts().size(), 4); // the multipart itself, then its three parts
    EXPECT_TRUE(m.parts()[0].multipart);
    // Index 2 is the message/rfc822 part; its raw content still holds the inner HTML.
    EXPECT_TRUE(m.parts()[2].encapsulated);
    EXPECT_TRUE(m.rawContent(m.parts()[2]).contains("<p>inner</p>"));
}

TEST(MimeMessageTest, CharsetsDecodeStrictly)
{
    struct Case {
        const char *charset;
        QByteArray bytes;
        std::optional<QString> text;
    };
    // Decoding is strict: bytes invalid in the charset give nullopt rather than replacement
    // characters, and unknown names give nullopt as well.
    const Case cases[] = {
        {"UTF-8", "caf\xc3\xa9", QStringLiteral(u"café")},
        {"utf-8", "caf\xe9", std::nullopt},                       // Latin-1 byte labelled UTF-8
        {"us-ascii", "plain", QStringLiteral("plain")},
        {"US-ASCII", "caf\xe9", std::nullopt},                    // 8-bit byte labelled ASCII
        {"iso-8859-1", "caf\xe9", QStringLiteral(u"café")},
        {"windows-1252", "\x93quoted\x94", QStringLiteral(u"\u201Cquoted\u201D")},
        {"iso-8859-15", "\xa4", QStringLiteral(u"€")},
        {"koi8-r", "\xf0\xd2\xc9\xd7\xc5\xd4", QStringLiteral(u"Привет")},
        {"shift_jis", "\x82\xa0", QStringLiteral(u"あ")},
        {"shift_jis", "\xa0\xfd\xfe", std::nullopt},             // bytes Shift_JIS leaves undefined
        {"x-no-such-charset", "text", std::nullopt},
        {"utf-8\r\nX-Injected: 1", "text", std::nullopt},         // not a charset token
    };
    for (const Case &c : cases)
        EXPECT_EQ(decodeCharset(c.bytes, QString::fromLatin1(c.charset)), c.text) << c.charset;
}

TEST(MimeMessageTest, UndecodableTextIsAFormatErrorForTheRecoveryToHandle)
{
    const MimeMessage m = message("Subject: x\nContent-Type: text/plain; charset=us-ascii\n"
                                  "Content-Transfer-Encoding: 8bit\n\ncaf\xc3\xa9\n");
    // A present but undecodable part throws, while nullopt is kept for a subtype that has no part.
    EXPECT_THROW(m.decodeTextPart(u"plain"), FormatError);
    const MimeMessage unknownEncoding =
        message("Subject: x\nContent-Type: text/plain\nContent-Transfer-Encoding: x-rot13\n\nuryyb\n");
    EXPECT_THROW(unknownEncoding.decodeTextPart(u"plain"), FormatError);
}

TEST(MimeMessageTest, BoundsOuterInput)
{
    // One byte over maxMessageBytes refuses the whole parse.
    EXPECT_THROW(MimeMessage::parse(QByteArray(MimeMessage::maxMessageBytes + 1, 'a')), FormatError);

    // A header value over the limit fails its read; the others still read.
    const QByteArray longSubject = "Subject: " + QByteArray(MimeMessage::maxHeaderValueBytes + 1, 'x') + "\n";
    const MimeMessage m = MimeMessage::parse(crlf("From: ann@example.org\n" + longSubject + "\nbody\n"));
    // The header limit applies when a header is read, not at parse time, so the subject throws
    // while From still reads.
    EXPECT_THROW(m.subject(), FormatError);
    EXPECT_EQ(m.addresses(MimeAddressField::From).size(), 1);

    // The walk of parts stops at its limit, however many the message holds.
    QList<QByteArray> parts(MimeMessage::maxParts + 5, "Content-Type: text/plain\n\nx");
    EXPECT_EQ(MimeMessage::parse(multipartMixed(parts)).parts().size(), MimeMessage::maxParts);

    // Deep nesting: GMime stops nesting at its own depth and the walk stays
    // flat, so this neither overflows a stack nor fails.
    QByteArray deep = "Subject: deep\n";
    // Each level opens a multipart with a fresh boundary and never closes it, giving 3000 levels.
    for (int i = 0; i < 3000; ++i)
        deep += "Content-Type: multipart/mixed; boundary=b" + QByteArray::number(i) + "\n\n--b" +
                QByteArray::number(i) + "\n";
    deep += "Content-Type: text/plain\n\ninnermost\n";
    EXPECT_LE(MimeMessage::parse(crlf(deep)).parts().size(), MimeMessage::maxParts);
}

// Headers split into several encoded words, as mailers write long texts,
// and names that decode to line breaks: the subject, the display names and
// the attachment names all read whole and on one line.
TEST(MimeMessageTest, SplitEncodedWordsAndRfc2231NamesReadWhole)
{
    // The Cc header holds a display name split over two encoded words, a quoted encoded word
    // containing CR LF, and a bare address whose name reads as empty.
    QByteArray text = "Subject: =?UTF-8?B?SGVsbG8=?= =?UTF-8?B?IFdvcmxk?=\n"
                      "Cc: =?UTF-8?B?QmVuIE0=?= =?UTF-8?B?w7xsbGVy?= <ben@example.org>,\n"
                      " \"=?UTF-8?Q?line1=0D=0ABcc:_evil@example.org?=\" <eve@example.org>, carl@example.org\n"
                      "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b0\"\n\n";
    for (const QByteArray &part : {
             QByteArray("Content-Type: text/plain\n\nbody"),
             QByteArray("Content-Type: application/octet-stream; name=\"ignored.bin\"\n"
                        "Content-Disposition: attachment; filename*=UTF-8''%3Cimg%20src%3D%22x%22%3E\n\nx"),
             QByteArray("Content-Type: application/pdf\n"
                        "Content-Disposition: attachment;\n filename*0*=UTF-8''Gr%C3%BC%C3;\n"
                        " filename*1*=%9Fe%3B%20%22q%22.pdf\n\nx"),
             QByteArray("Content-Type: text/plain; name=\"=?UTF-8?B?SGVsbG8=?= =?UTF-8?B?IFdvcmxkLnR4dA==?=\"\n\nx"),
             QByteArray("Content-Type: application/octet-stream\n"
                        "Content-Disposition: attachment; filename=\"a \\\"quoted\\\"; name.txt\"\n\nx"),
             QByteArray("Content-Type: text/html\n"
                        "Content-Disposition: attachment; filename=\"=?UTF-8?Q?=3Cimg_src=3D=22x=22=3E?=\"\n\nx"),
         })
        text += "--b0\n" + part + "\n";
    const MimeMessage m = MimeMessage::parse(crlf(text + "--b0--\n"));
    EXPECT_EQ(m.subject(), u"Hello World"_qs);
    QStringList cc;
    for (const MimeAddress &a : m.addresses(MimeAddressField::Cc))
        cc << a.name + u" <"_qs + a.email + u'>';
    EXPECT_EQ(cc, QStringList({u"Ben Müller <ben@example.org>"_qs, u"line1 Bcc: evil@example.org <eve@example.org>"_qs,
                               u" <carl@example.org>"_qs}));
    QStringList names;
    // The first two names belong to the root multipart and the plain body part, which have none.
    // filename* wins over the Content-Type name "ignored.bin", and the second continuation section
    // completes a character the first one split.
    for (const MimePart &part : m.parts())
        names << part.fileName.value_or(u"-"_qs);
    EXPECT_EQ(names, QStringList({u"-"_qs, u"-"_qs, u"<img src=\"x\">"_qs, u"Grüße; \"q\".pdf"_qs,
                                  u"Hello World.txt"_qs, u"a \"quoted\"; name.txt"_qs, u"<img src=\"x\">"_qs}));
}

TEST(MimeMessageTest, ASubjectDecodingToALineBreakIsOneLine)
{
    // The encoded From name contains a line break, which must read as one space, just as in the
    // subject.
    const MimeMessage m = message("From: =?UTF-8?B?QW5uDQpYLUZha2U6IDE=?= <ann@example.org>\n"
                                  "Subject: =?UTF-8?Q?line1=0D=0ABcc:_evil@example.org?=\n\nbody\n");
    EXPECT_EQ(m.subject(), u"line1 Bcc: evil@example.org"_qs);
    EXPECT_EQ(m.addresses(MimeAddressField::From).value(0).name, u"Ann X-Fake: 1"_qs);
}
