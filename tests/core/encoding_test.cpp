#include "core/encoding.h"
#include "core/errors.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace veltrano::encoding {
namespace {

TEST(Hex, EncodesLowerCaseAndDecodesEitherCase)
{
    EXPECT_EQ(hexEncode(QByteArray("\x00\x7f\xab\xff", 4)), "007fabff");
    EXPECT_EQ(hexEncode(""), "");
    EXPECT_EQ(hexDecode(u"007fABff"), QByteArray("\x00\x7f\xab\xff", 4));
    EXPECT_EQ(hexDecode(u""), QByteArray());
    for (const char16_t *bad : {u"0", u"abc", u"0g", u" 00", u"00 ", u"+1", u"\u00e900"})
        EXPECT_THROW(hexDecode(bad), FormatError) << QString::fromUtf16(bad).toStdString();
}

TEST(Base64, Rfc4648Vectors)
{
    // RFC 4648 section 10.
    const std::pair<const char *, const char *> vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto &[plain, encoded] : vectors) {
        EXPECT_EQ(base64Encode(plain), QLatin1String(encoded));
        EXPECT_EQ(base64Decode(QString::fromLatin1(encoded)), QByteArray(plain));
        EXPECT_EQ(base64Decode(QByteArrayView(encoded)), QByteArray(plain));
    }
}

// The bulk encoder against Qt's on every length around a piece boundary and
// every byte value, whole and in pieces of whole groups.
TEST(Base64, EncodingIntoABufferMatchesBase64EncodeWholeOrInPieces)
{
    QByteArray bytes;
    for (int i = 0; i < 1000; ++i)
        bytes.append(char((i * 167 + 13) & 0xff));
    for (const qsizetype length : {0, 1, 2, 3, 4, 5, 6, 7, 255, 256, 257, 999, 1000}) {
        const QByteArrayView input = QByteArrayView(bytes).first(length);
        const QByteArray expected = input.toByteArray().toBase64();
        QByteArray whole(base64Length(length), '#');
        EXPECT_EQ(base64EncodeInto(input, whole.data()), expected.size()) << length;
        EXPECT_EQ(whole, expected) << length;
        QByteArray pieces(base64Length(length), '#');
        char *to = pieces.data();
        for (qsizetype done = 0; done < length; done += 6)
            to += base64EncodeInto(input.sliced(done, std::min<qsizetype>(6, length - done)), to);
        EXPECT_EQ(pieces, expected) << length;
    }
}

TEST(Base64, UrlAlphabetWithAndWithoutPadding)
{
    const QByteArray bytes("\xfb\xff\xbf\xfe", 4); // needs both alphabet-specific characters
    EXPECT_EQ(base64Encode(bytes), "+/+//g==");
    EXPECT_EQ(base64UrlEncode(bytes), "-_-__g==");
    EXPECT_EQ(base64UrlEncode(bytes, Base64Padding::Omitted), "-_-__g");
    EXPECT_EQ(base64UrlDecode(u"-_-__g=="), bytes);
    EXPECT_EQ(base64UrlDecode(u"-_-__g", Base64Padding::Omitted), bytes);
    EXPECT_EQ(base64UrlDecode(QByteArrayView("-_-__g"), Base64Padding::Omitted), bytes);

    EXPECT_THROW(base64UrlDecode(u"+/+//g=="), FormatError);
    EXPECT_THROW(base64Decode(u"-_-__g=="), FormatError);
    EXPECT_THROW(base64UrlDecode(u"-_-__g"), FormatError);                        // padding required
    EXPECT_THROW(base64UrlDecode(u"-_-__g==", Base64Padding::Omitted), FormatError); // padding refused
}

TEST(Base64, StrictDecodingRefusesEveryNonCanonicalText)
{
    const struct {
        const char16_t *text;
        const char *why;
    } cases[] = {
        {u"Zg", "length not a multiple of 4"},
        {u"Zg=", "short padding"},
        {u"Zg===", "too much padding"},
        {u"Z===", "three padding characters"},
        {u"====", "padding only"},
        {u"Zm9=v", "padding inside"},
        {u"Zg==Zg==", "padding before more data"},
        {u"Zh==", "non-zero trailing bits (one byte)"},
        {u"Zm9=", "non-zero trailing bits (two bytes)"},
        {u"Zm9v\n", "line break"},
        {u" Zm9v", "leading space"},
        {u"Zm 9v", "inner space"},
        {u"Zm9v*A==", "character outside the alphabet"},
        {u"Zm9v-A==", "url character in the standard alphabet"},
        {u"Zm9\u00e9", "non-ASCII character"},
        {u"Zm9\u0176", "character whose low byte is in the alphabet"},
        {u"Zm9vY", "single trailing character"},
    };
    for (const auto &c : cases) {
        try {
            base64Decode(c.text);
            ADD_FAILURE() << "accepted: " << c.why;
        } catch (const FormatError &e) {
            EXPECT_EQ(e.message(), "Invalid base64 text.") << c.why;
        }
    }
    // Unpadded decoding has its own boundary: 4n+1 characters cannot be bytes.
    EXPECT_THROW(base64UrlDecode(u"Zm9vY", Base64Padding::Omitted), FormatError);
    EXPECT_THROW(base64UrlDecode(u"Zh", Base64Padding::Omitted), FormatError);
    EXPECT_EQ(base64UrlDecode(u"Zg", Base64Padding::Omitted), "f");
}

// The decoder takes whole groups of four at a time: a bad character is caught
// wherever it stands, in text and in bytes alike.
TEST(Base64, StrictDecodingChecksEveryPositionOfLongTexts)
{
    const QByteArray bytes = QByteArray("long enough to span many groups of four characters!").repeated(3);
    for (int chop = 0; chop < 3; ++chop) {
        const QByteArray plain = bytes.chopped(chop);
        const QByteArray valid = plain.toBase64();
        ASSERT_EQ(base64Decode(QByteArrayView(valid)), plain);
        for (qsizetype i = 0; i < valid.size(); ++i) {
            // "=" inside the last group might form another valid text.
            for (const char bad : {'*', '\x80', '='}) {
                if (bad == '=' && i >= valid.size() - 4)
                    continue;
                QByteArray text = valid;
                text[i] = bad;
                EXPECT_THROW(base64Decode(QByteArrayView(text)), FormatError) << i << ' ' << int(bad);
                EXPECT_THROW(base64Decode(QString::fromLatin1(text)), FormatError) << i << ' ' << int(bad);
            }
        }
    }
}

TEST(Utf8, LengthCountsWhatToUtf8Writes)
{
    const QString texts[] = {
        QString(),
        QStringLiteral("ascii only"),
        QStringLiteral("\u00e9\u07ff\u0800\uffff \U0001F600"),
        QString(QChar(0xd800)),                                    // lone high surrogate
        QString(QChar(0xdc00)) + QStringLiteral("x"),              // lone low surrogate
        QString(QChar(0xd83d)),                                    // high surrogate at the end
        QString(QChar(0xdc00)) + QString(QChar(0xd800)) + "a",     // pair in the wrong order
    };
    for (const QString &text : texts)
        EXPECT_EQ(utf8Length(text), text.toUtf8().size()) << text.toStdU16String().size();
}

TEST(Base64, RoundTripsEveryLengthAndByte)
{
    QByteArray bytes;
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(base64Decode(base64Encode(bytes)), bytes);
        ASSERT_EQ(base64UrlDecode(base64UrlEncode(bytes, Base64Padding::Omitted), Base64Padding::Omitted), bytes);
        bytes.append(char(i * 37));
    }
}

TEST(Utf8, DecodesStrictly)
{
    EXPECT_EQ(decodeUtf8(""), QString());
    EXPECT_EQ(decodeUtf8("plain"), QStringLiteral("plain"));
    EXPECT_EQ(decodeUtf8("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"), QString::fromUtf8("é€😀"));
    EXPECT_EQ(decodeUtf8("\xef\xbb\xbfx"), QString(QChar(0xfeff)) + QLatin1Char('x')) << "byte order mark kept";
    EXPECT_EQ(decodeUtf8(QByteArray("a\0b", 3)), QStringView(u"a\0b", 3).toString());
    EXPECT_EQ(decodeUtf8("\xf4\x8f\xbf\xbf"), QString::fromUcs4(U"\U0010FFFF", 1));

    for (const char *bad : {
             "\x80",             // lone continuation
             "\xc3",             // truncated
             "\xe2\x82",         // truncated
             "\xc0\xaf",         // overlong "/"
             "\xc1\xbf",         // overlong
             "\xe0\x80\xaf",     // overlong
             "\xf0\x80\x80\xaf", // overlong
             "\xed\xa0\x80",     // UTF-16 surrogate
             "\xf4\x90\x80\x80", // above U+10FFFF
             "\xf5\x80\x80\x80", // invalid lead
             "\xff",             // invalid lead
             "\xc3\x28",         // bad continuation
         })
        EXPECT_FALSE(decodeUtf8(bad).has_value()) << QByteArray(bad).toHex().constData();
}

} // namespace
} // namespace veltrano::encoding
