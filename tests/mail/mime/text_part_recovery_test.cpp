/*
 * Tests the recovery path for text parts that strict extraction refused. It covers a lenient
 * base64 decoder, a small charset table that falls back to UTF-8, and recoverMalformedTextPart,
 * which takes a message and a subtype and returns recovered text or nothing. Rows pair an input
 * with its expected result, and nullopt stands for a FormatError or for nothing recovered.
 */
#include "mime_fixtures.h"

#include "core/errors.h"
#include "mail/mime/text_part_recovery.h"

#include <gtest/gtest.h>

using namespace veltrano;
using namespace veltrano::mime;
using veltrano::mime::test::message;
using veltrano::mime::test::multipartMixed;

TEST(TextPartRecoveryTest, Base64WithNoncanonicalPadBits)
{
    struct Case {
        const char *text;
        std::optional<QByteArray> bytes; // nothing: a FormatError
    };
    // The bits that padding drops are ignored rather than checked: "aGl=" differs from "aGk=" only
    // in the last two bits, and both give "hi". Padding that cannot fit the length, or data after
    // it, still fails.
    const Case cases[] = {
        {"aGk=", QByteArray("hi")},
        {"aGl=", QByteArray("hi")},        // one "=": the last 2 bits set
        {"aB==", QByteArray("h")},         // two "=": the last 4 bits set
        {"aA==", QByteArray("h")},
        {"aGVs\r\nbG8=", QByteArray("hello")},
        {"aGk", QByteArray("hi")},         // padding added
        {"-_8=", QByteArray("\xfb\xff", 2)},   // URL-safe alphabet
        {"aGk%3D", QByteArray("hi")},      // percent-escaped padding
        {"", QByteArray()},
        {"aG!k", std::nullopt},            // a character outside the alphabet
        {"aGk==", std::nullopt},           // padding that does not fit the length
        {"aGk=aGk=", std::nullopt},        // data after the padding
        {"a", std::nullopt},               // no whole byte
        {"aG%zz", std::nullopt},
    };
    for (const Case &c : cases) {
        const QString text = QString::fromLatin1(c.text);
        if (c.bytes)
            EXPECT_EQ(decodeBase64WithNoncanonicalPadBits(text), *c.bytes) << c.text;
        else
            EXPECT_THROW(decodeBase64WithNoncanonicalPadBits(text), FormatError) << c.text;
    }
}

TEST(TextPartRecoveryTest, CharsetTable)
{
    struct Case {
        std::optional<QString> charset;
        QByteArray bytes;
        QString text;
    };
    // Only Latin-1, ASCII and UTF-8 aliases are in the table. Everything else decodes as UTF-8
    // with U+FFFD for bad bytes, so with no charset a lone 0xE9 becomes U+FFFD.
    const Case cases[] = {
        {QStringLiteral("latin1"), "caf\xe9", QStringLiteral(u"café")},
        {QStringLiteral("csisolatin1"), "caf\xe9", QStringLiteral(u"café")},
        {QStringLiteral("ansi_x3.4-1968"), "plain", QStringLiteral("plain")},
        // ASCII that is not: read as UTF-8, bad sequences replaced.
        {QStringLiteral("us-ascii"), "caf\xc3\xa9 \xff", QStringLiteral(u"café \uFFFD")},
        {QStringLiteral("csutf8"), "caf\xc3\xa9", QStringLiteral(u"café")},
        {std::nullopt, "caf\xe9!", QStringLiteral(u"caf\uFFFD!")},
        // Names outside the table read as UTF-8.
        {QStringLiteral("windows-1252"), "caf\xc3\xa9", QStringLiteral(u"café")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(decodeRecoveredCharset(c.bytes, c.charset), c.text) << c.charset.value_or("none").toStdString();
}

TEST(TextPartRecoveryTest, RecoversThePartsTheExtractionRefused)
{
    struct Case {
        const char *name;
        QByteArray message;
        const char16_t *subtype;
        std::optional<QString> text;
    };
    // The us-ascii label the strict path refused is decoded as UTF-8 here. Broken base64 is handed
    // back raw only for HTML, and the attached part and the whitespace-only part are passed over
    // before the latin1 part is taken.
    const Case cases[] = {
        {"base64 with stray pad bits, charset refused",
         multipartMixed({"Content-Type: text/plain; charset=us-ascii\nContent-Transfer-Encoding: base64\n\n"
                         "Y2Fmw6k=" /* "café" in UTF-8 */}),
         u"plain", QStringLiteral(u"café")},
        {"single-part message, pad bits set",
         veltrano::mime::test::crlf("Subject: x\nContent-Type: text/plain\nContent-Transfer-Encoding: base64\n\n"
                                    "aGVsbG8gd29ybGR=\n"),
         u"plain", QStringLiteral("hello world")},
        {"broken base64 whose raw text is HTML comes back raw",
         multipartMixed({"Content-Type: text/html\nContent-Transfer-Encoding: base64\n\n"
                         "<html><body><p>sent unencoded</p></body></html>"}),
         u"html", QStringLiteral("<html><body><p>sent unencoded</p></body></html>")},
        {"broken base64 plain text is not given raw",
         multipartMixed({"Content-Type: text/plain\nContent-Transfer-Encoding: base64\n\nnot base64!"}),
         u"plain", std::nullopt},
        {"quoted-printable with a charset that does not fit",
         multipartMixed({"Content-Type: text/plain; charset=US-ASCII\nContent-Transfer-Encoding: quoted-printable\n\n"
                         "caf=C3=A9 au lait"}),
         u"plain", QStringLiteral(u"café au lait")},
        {"attachments and blank parts are passed over",
         multipartMixed({"Content-Type: text/plain\nContent-Disposition: attachment\n\nattached",
                         "Content-Type: text/plain\n\n   ", "Content-Type: text/plain; charset=latin1\n\nsecond \xe9"}),
         u"plain", QStringLiteral(u"second \u00e9")},
        {"no part of the subtype", multipartMixed({"Content-Type: text/plain\n\nonly plain"}), u"html", std::nullopt},
    };
    for (const Case &c : cases) {
        const MimeMessage m = MimeMessage::parse(c.message);
        // nullopt means no part of the subtype could be recovered.
        EXPECT_EQ(recoverMalformedTextPart(m, c.subtype), c.text) << c.name;
    }
}
