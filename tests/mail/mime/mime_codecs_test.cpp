/*
 * Table-driven checks of the MIME codec helpers. Transfer-encoding decoding returns the decoded
 * bytes, or nothing for an encoding it does not know. Part-text decoding combines the transfer
 * encoding with the charset and throws FormatError when either step fails. Header-text decoding
 * turns encoded words into text. Each row's label is streamed into the failure message, so a
 * failing row can be found.
 */
#include "core/errors.h"
#include "mail/mime/header_text.h"
#include "mail/mime/mime_codecs.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace veltrano::mime {
namespace {

TEST(MimeCodecs, TransferEncodingsAreUndoneAsTheMimeLibraryReadsThem)
{
    struct Case {
        const char *encoding;
        QByteArray bytes;
        // An empty optional marks an encoding the decoder must refuse, as in the x-rot13 row.
        std::optional<QByteArray> decoded;
    };
    // The encoding name matches with surrounding spaces trimmed and case ignored, as the " BASE64
    // " row shows. An empty name leaves the bytes untouched, so "=41" stays literal.
    const Case cases[] = {
        {"base64", "aGVs\r\nbG8=", QByteArray("hello")},
        {" BASE64 ", "aGVsbG8=", QByteArray("hello")},
        {"base64", "aGVs*bG8=", QByteArray("hello")}, // characters outside the alphabet are skipped
        {"quoted-printable", "caf=C3=A9 au=\r\n lait", QByteArray("caf\xc3\xa9 au lait")},
        {"7bit", "as it is", QByteArray("as it is")},
        {"8bit", "caf\xc3\xa9", QByteArray("caf\xc3\xa9")},
        {"binary", QByteArray("\x00\x01", 2), QByteArray("\x00\x01", 2)},
        {"", "=41", QByteArray("=41")},
        {"x-rot13", "uryyb", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(decodeTransferEncoding(c.bytes, QString::fromLatin1(c.encoding)), c.decoded) << c.encoding;
}

TEST(MimeCodecs, PartTextNeedsAKnownEncodingAndAFittingCharset)
{
    // With no charset given, the decoded bytes c3 a9 are read as UTF-8 and give é.
    EXPECT_EQ(decodePartText("Y2Fmw6k=", QStringLiteral("base64"), std::nullopt), QStringLiteral(u"café"));
    EXPECT_EQ(decodePartText("caf\xe9", QStringLiteral("8bit"), QStringLiteral("ISO-8859-1")), QStringLiteral(u"café"));
    // UTF-8 bytes labelled us-ascii do not fit the charset, so decoding throws instead of
    // guessing.
    EXPECT_THROW(decodePartText("caf\xc3\xa9", QStringLiteral("8bit"), QStringLiteral("us-ascii")), FormatError);
    EXPECT_THROW(decodePartText("uryyb", QStringLiteral("x-rot13"), std::nullopt), FormatError);
}

TEST(MimeCodecs, EncodedWordsAreDecoded)
{
    struct Case {
        const char *text;
        QString decoded;
    };
    // A blank header text decodes to a null QString, not to spaces.
    const Case cases[] = {
        {"=?UTF-8?B?R3LDvMOfZS50eHQ=?=", QStringLiteral(u"Grüße.txt")},
        {"=?iso-8859-1?Q?caf=E9?= menu.pdf", QStringLiteral(u"café menu.pdf")},
        {"report.pdf", QStringLiteral("report.pdf")},
        {"   ", QString()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(decodeHeaderText(QString::fromLatin1(c.text)), c.decoded) << c.text;
}

} // namespace
} // namespace veltrano::mime
