#include "core/encoding.h"
#include "core/encoding_simd.h"
#include "core/errors.h"
#include "support/qt_printers.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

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

// base64DecodePartInto() over parts of `partSize` characters (a multiple of
// 4), the last part what is left, into a buffer of exactly the room it asks.
QByteArray decodeInParts(QByteArrayView text, qsizetype partSize)
{
    std::vector<char> out(size_t(text.size() / 4 * 3));
    qsizetype written = 0, offset = 0;
    do {
        const qsizetype n = std::min(partSize, text.size() - offset);
        offset += n;
        written += base64DecodePartInto(text.sliced(offset - n, n), offset == text.size(), out.data() + written);
    } while (offset < text.size());
    return QByteArray(out.data(), written);
}

// The bulk paths run twice: with the vector loops where the processor has
// them, and with the portable code alone.
class Bulk : public testing::TestWithParam<bool> {
protected:
    void SetUp() override { simd::setEnabled(GetParam()); }
    void TearDown() override { simd::setEnabled(true); }
};

INSTANTIATE_TEST_SUITE_P(Encoding, Bulk, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool> &info) { return info.param ? "Wide" : "Portable"; });

// Inputs in exactly sized buffers, so the address sanitizer sees any read
// past them; outputs with guard bytes after them and Qt's terminator intact.
TEST_P(Bulk, Base64MatchesQtOnRandomBytesOfEveryLength)
{
    QRandomGenerator random(1234);
    std::vector<qsizetype> lengths;
    for (qsizetype n = 0; n <= 200; ++n)
        lengths.push_back(n);
    for (const qsizetype n : {1 << 20, (1 << 20) + 1, (1 << 20) + 2})
        lengths.push_back(n);
    for (const qsizetype n : lengths) {
        std::vector<char> bytes(static_cast<size_t>(n));
        for (char &b : bytes)
            b = char(random.bounded(256));
        const QByteArrayView input(bytes.data(), n);
        const QByteArray expected = input.toByteArray().toBase64();

        QByteArray encoded(expected.size() + 40, '#');
        ASSERT_EQ(base64EncodeInto(input, encoded.data()), expected.size()) << n;
        ASSERT_TRUE(encoded.first(expected.size()) == expected) << n;
        ASSERT_EQ(encoded.sliced(expected.size()), QByteArray(40, '#')) << n;
        // In pieces of whole groups, each long enough for the vector loop.
        QByteArray pieces(expected.size(), '#');
        char *to = pieces.data();
        for (qsizetype done = 0; done < n; done += 51)
            to += base64EncodeInto(input.sliced(done, std::min<qsizetype>(51, n - done)), to);
        ASSERT_TRUE(pieces == expected) << n;

        const std::vector<char> text(expected.begin(), expected.end());
        const QByteArrayView textView(text.data(), qsizetype(text.size()));
        const QByteArray decoded = base64Decode(textView);
        ASSERT_TRUE(decoded == input) << n;
        ASSERT_EQ(decoded.constData()[decoded.size()], '\0') << n;
        const QByteArray spare = base64Decode(textView, 64);
        ASSERT_TRUE(spare == input) << n;
        ASSERT_EQ(spare.constData()[spare.size()], '\0') << n;
        ASSERT_GE(spare.capacity(), n + 64) << n;
        ASSERT_TRUE(QByteArray::fromBase64(expected) == decoded) << n;
        // In parts shorter and longer than a vector block.
        for (const qsizetype part : {4, 32, 36, 1 << 16})
            ASSERT_TRUE(decodeInParts(textView, part) == input) << n << " in parts of " << part;
    }
}

// A bad character anywhere in a text of several vector blocks and a tail,
// with and without padding, fails with the decoder's own sentence.
TEST_P(Bulk, Base64DecodingFailsOnABadCharacterAtEveryPosition)
{
    QRandomGenerator random(99);
    for (const qsizetype n : {75, 74, 73}) {
        QByteArray bytes(n, Qt::Uninitialized);
        for (char &b : bytes)
            b = char(random.bounded(256));
        const QByteArray valid = bytes.toBase64();
        for (qsizetype i = 0; i < valid.size(); ++i) {
            // "A" with the top bit set: a check that ignores that bit passes it.
            for (const char bad : {'=', '-', '\x80', '\0', ' ', '\xc1'}) {
                if (bad == '=' && i >= valid.size() - 4)
                    continue; // may form other valid padding
                QByteArray text = valid;
                text[i] = bad;
                try {
                    base64Decode(QByteArrayView(text));
                    ADD_FAILURE() << "accepted " << int(bad) << " at " << i << " of " << valid.size();
                } catch (const FormatError &e) {
                    EXPECT_EQ(e.message(), "Invalid base64 text.");
                }
                EXPECT_THROW(base64Decode(QByteArrayView(text), 16), FormatError) << i;
                for (const qsizetype part : {4, 32})
                    EXPECT_THROW(decodeInParts(text, part), FormatError) << i << " in parts of " << part;
            }
        }
        // Only the last part may end inside a group.
        EXPECT_THROW(base64DecodePartInto(QByteArrayView(valid).first(6), false, bytes.data()), FormatError);
    }
}

// What Qt writes for any UTF-16, lone surrogates included: the units taken
// in order, a high surrogate pairing with a low one right after it.
qsizetype referenceUtf8Length(const std::vector<char16_t> &units)
{
    qsizetype bytes = 0;
    for (size_t i = 0; i < units.size(); ++i) {
        const char16_t c = units[i];
        if (QChar::isHighSurrogate(c) && i + 1 < units.size() && QChar::isLowSurrogate(units[i + 1])) {
            bytes += 4;
            ++i;
        } else {
            bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : QChar::isSurrogate(c) ? 1 : 3;
        }
    }
    return bytes;
}

TEST_P(Bulk, Utf8LengthOfEveryMixOfUnitsAndSurrogates)
{
    // A pair, a lone high and high-high-low at every position of ASCII text
    // around the vector block edges.
    for (const std::u16string &insert : {std::u16string(u"\xd83d\xde00"), std::u16string(u"\xd83d"),
                                        std::u16string(u"\xdc00"), std::u16string(u"\xd83d\xd83d\xde00"),
                                        std::u16string(u"\xde00\xd83d")}) {
        for (size_t at = 0; at <= 40; ++at) {
            std::u16string units(40, u'a');
            units.insert(at, insert);
            const QString text = QString::fromStdU16String(units);
            EXPECT_EQ(utf8Length(text), text.toUtf8().size()) << at << ' ' << insert.size();
        }
    }
    // Random units from every range (half of them surrogates in some texts,
    // none in others), on many lengths and one past the widening interval.
    QRandomGenerator random(5);
    const auto unit = [&random](int surrogatePercent) {
        const int kind = int(random.bounded(100));
        if (kind < surrogatePercent)
            return char16_t(0xd800 + random.bounded(0x800));
        switch (kind % 4) {
        case 0: return char16_t(random.bounded(0x80));
        case 1: return char16_t(0x80 + random.bounded(0x780));
        case 2: return char16_t(0x800 + random.bounded(0xd000));
        default: return char16_t(0xe000 + random.bounded(0x2000));
        }
    };
    std::vector<qsizetype> lengths;
    for (qsizetype n = 0; n <= 100; ++n)
        lengths.push_back(n);
    lengths.push_back(300'001);
    for (const int surrogatePercent : {0, 5, 50}) {
        for (const qsizetype n : lengths) {
            std::vector<char16_t> units(static_cast<size_t>(n));
            for (char16_t &c : units)
                c = unit(surrogatePercent);
            const QStringView text(units.data(), n);
            ASSERT_EQ(utf8Length(text), referenceUtf8Length(units)) << n << ' ' << surrogatePercent;
            if (n == 300'001 || n % 10 == 0) {
                ASSERT_EQ(utf8Length(text), text.toUtf8().size()) << n << ' ' << surrogatePercent;
            }
        }
    }
    // All ASCII and all three-byte: the extremes of what is summed.
    for (const char16_t c : {u'a', u'\x00e9', u'\x4e00'}) {
        const QString text(300'001, QChar(c));
        EXPECT_EQ(utf8Length(text), text.toUtf8().size()) << int(c);
    }
}

} // namespace
} // namespace veltrano::encoding
