#include "core/encoding.h"

#include "core/encoding_simd.h"
#include "core/errors.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

namespace veltrano::encoding {

namespace {

[[noreturn]] void invalidBase64() { throw FormatError(QStringLiteral("Invalid base64 text.")); }

using Alphabet = std::array<signed char, 128>;

constexpr Alphabet alphabet(char c62, char c63)
{
    Alphabet table{};
    for (auto &v : table)
        v = -1;
    for (int i = 0; i < 26; ++i) {
        table[size_t('A' + i)] = static_cast<signed char>(i);
        table[size_t('a' + i)] = static_cast<signed char>(26 + i);
    }
    for (int i = 0; i < 10; ++i)
        table[size_t('0' + i)] = static_cast<signed char>(52 + i);
    table[size_t(c62)] = 62;
    table[size_t(c63)] = 63;
    return table;
}

constexpr Alphabet standardAlphabet = alphabet('+', '/');
constexpr Alphabet urlAlphabet = alphabet('-', '_');

template <typename Ch> unsigned code(Ch c) { return unsigned(static_cast<std::make_unsigned_t<Ch>>(c)); }

// The characters of `text` that carry data: refuses misplaced padding.
template <typename Ch> qsizetype dataLengthOf(const Ch *text, qsizetype length, Base64Padding padding)
{
    qsizetype dataLength = length;
    if (padding == Base64Padding::Required) {
        if (length % 4 != 0)
            invalidBase64();
        // At most two "=", and only at the end; any other "=" fails below
        // because it is not in the alphabet.
        for (int i = 0; i < 2 && dataLength > 0 && code(text[dataLength - 1]) == '='; ++i)
            --dataLength;
        if (length - dataLength != (4 - dataLength % 4) % 4)
            invalidBase64();
    }
    // One character carries 6 bits, not a whole byte.
    if (dataLength % 4 == 1)
        invalidBase64();
    return dataLength;
}

constexpr qsizetype decodedLength(qsizetype dataLength)
{
    return dataLength / 4 * 3 + (dataLength % 4 == 0 ? 0 : dataLength % 4 - 1);
}

// Decodes `dataLength` characters (dataLengthOf()) to `out`, which has room
// for decodedLength(dataLength) bytes.
template <typename Ch>
void decodeBase64Into(const Ch *text, qsizetype dataLength, const Alphabet &table, unsigned char *out)
{
    // Whole groups of four characters first, written straight into the
    // result; every character is still checked against the alphabet (a
    // value's sign bit marks one outside it, so a group is checked at once).
    auto *to = out;
    const auto value = [&table](Ch c) {
        const unsigned u = code(c);
        return u < table.size() ? int(table[u]) : -1;
    };
    const qsizetype whole = dataLength - dataLength % 4;
    qsizetype i = 0;
    // The vector loop takes the standard alphabet's whole groups up to the
    // first block with a bad character, which the loop below then finds.
    if constexpr (std::is_same_v<Ch, char>) {
        if (&table == &standardAlphabet) {
            i = simd::decodeBase64Blocks(text, whole, to, decodedLength(dataLength));
            to += i / 4 * 3;
        }
    }
    for (; i < whole; i += 4) {
        const int a = value(text[i]), b = value(text[i + 1]), c = value(text[i + 2]), d = value(text[i + 3]);
        if ((a | b | c | d) < 0)
            invalidBase64();
        const unsigned group = unsigned(a) << 18 | unsigned(b) << 12 | unsigned(c) << 6 | unsigned(d);
        *to++ = static_cast<unsigned char>(group >> 16);
        *to++ = static_cast<unsigned char>(group >> 8);
        *to++ = static_cast<unsigned char>(group);
    }
    // A final group of two or three characters carries one or two bytes;
    // canonical encoding leaves the bits after them zero.
    if (const qsizetype rest = dataLength - whole; rest > 0) {
        const int a = value(text[whole]), b = value(text[whole + 1]), c = rest == 3 ? value(text[whole + 2]) : 0;
        if ((a | b | c) < 0)
            invalidBase64();
        const unsigned group = unsigned(a) << 18 | unsigned(b) << 12 | unsigned(c) << 6;
        if ((group & (rest == 2 ? 0xffffu : 0xffu)) != 0)
            invalidBase64();
        *to++ = static_cast<unsigned char>(group >> 16);
        if (rest == 3)
            *to++ = static_cast<unsigned char>(group >> 8);
    }
}

template <typename Ch>
QByteArray decodeBase64(const Ch *text, qsizetype length, const Alphabet &table, Base64Padding padding,
                        qsizetype spareCapacity = 0)
{
    const qsizetype dataLength = dataLengthOf(text, length, padding);
    QByteArray out;
    out.reserve(decodedLength(dataLength) + 2 + spareCapacity);
    out.resize(decodedLength(dataLength));
    decodeBase64Into(text, dataLength, table, reinterpret_cast<unsigned char *>(out.data()));
    return out;
}

} // namespace

int hexDigitValue(char16_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

int base64DigitValue(char16_t c)
{
    return c < standardAlphabet.size() ? standardAlphabet[c] : -1;
}

char16_t base64Digit(int value)
{
    static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    return char16_t(digits[value & 0x3f]);
}

QString hexEncode(QByteArrayView bytes)
{
    return QString::fromLatin1(bytes.toByteArray().toHex());
}

QByteArray hexDecode(QStringView text)
{
    if (text.size() % 2 != 0)
        throw FormatError(QStringLiteral("Invalid hexadecimal text."));
    QByteArray out;
    out.reserve(text.size() / 2);
    for (qsizetype i = 0; i < text.size(); i += 2) {
        const int high = hexDigitValue(text[i].unicode());
        const int low = hexDigitValue(text[i + 1].unicode());
        if (high < 0 || low < 0)
            throw FormatError(QStringLiteral("Invalid hexadecimal text."));
        out.append(char(high << 4 | low));
    }
    return out;
}

QString base64Encode(QByteArrayView bytes)
{
    return QString::fromLatin1(bytes.toByteArray().toBase64());
}

qsizetype base64EncodeInto(QByteArrayView bytes, char *out)
{
    static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Twelve bits at a time: two characters per lookup.
    static const std::array<std::array<char, 2>, 4096> pairs = [] {
        std::array<std::array<char, 2>, 4096> table{};
        for (unsigned i = 0; i < table.size(); ++i)
            table[i] = {digits[i >> 6], digits[i & 63]};
        return table;
    }();
    const auto *from = reinterpret_cast<const unsigned char *>(bytes.data());
    const qsizetype whole = bytes.size() - bytes.size() % 3;
    qsizetype i = simd::encodeBase64Blocks(from, bytes.size(), out);
    char *to = out + i / 3 * 4;
    for (; i < whole; i += 3, to += 4) {
        const unsigned group = unsigned(from[i]) << 16 | unsigned(from[i + 1]) << 8 | unsigned(from[i + 2]);
        std::memcpy(to, pairs[group >> 12].data(), 2);
        std::memcpy(to + 2, pairs[group & 0xfff].data(), 2);
    }
    if (const qsizetype rest = bytes.size() - whole; rest > 0) {
        const unsigned group = unsigned(from[whole]) << 16 | (rest == 2 ? unsigned(from[whole + 1]) << 8 : 0u);
        *to++ = digits[group >> 18];
        *to++ = digits[(group >> 12) & 63];
        *to++ = rest == 2 ? digits[(group >> 6) & 63] : '=';
        *to++ = '=';
    }
    return to - out;
}

QString base64UrlEncode(QByteArrayView bytes, Base64Padding padding)
{
    QByteArray::Base64Options options = QByteArray::Base64UrlEncoding;
    if (padding == Base64Padding::Omitted)
        options |= QByteArray::OmitTrailingEquals;
    return QString::fromLatin1(bytes.toByteArray().toBase64(options));
}

QByteArray base64Decode(QStringView text)
{
    return decodeBase64(text.utf16(), text.size(), standardAlphabet, Base64Padding::Required);
}

QByteArray base64Decode(QByteArrayView text)
{
    return decodeBase64(text.data(), text.size(), standardAlphabet, Base64Padding::Required);
}

QByteArray base64Decode(QByteArrayView text, qsizetype spareCapacity)
{
    return decodeBase64(text.data(), text.size(), standardAlphabet, Base64Padding::Required, spareCapacity);
}

qsizetype base64DecodePartInto(QByteArrayView text, bool last, char *out)
{
    // A part before the last is whole groups; "=" is outside the alphabet,
    // so it is refused there like any other character.
    if (!last && text.size() % 4 != 0)
        invalidBase64();
    const qsizetype dataLength =
        last ? dataLengthOf(text.data(), text.size(), Base64Padding::Required) : text.size();
    decodeBase64Into(text.data(), dataLength, standardAlphabet, reinterpret_cast<unsigned char *>(out));
    return decodedLength(dataLength);
}

QByteArray base64UrlDecode(QStringView text, Base64Padding padding)
{
    return decodeBase64(text.utf16(), text.size(), urlAlphabet, padding);
}

QByteArray base64UrlDecode(QByteArrayView text, Base64Padding padding)
{
    return decodeBase64(text.data(), text.size(), urlAlphabet, padding);
}

qsizetype utf8Length(QStringView text)
{
    // Counted unit by unit with no branch: one byte, one more from U+0080,
    // one more from U+0800. A surrogate takes those two back, being one "?"
    // when alone; a pair's four bytes count one for the high surrogate and
    // three for the low one after it.
    const char16_t *p = text.utf16();
    const qsizetype n = text.size();
    const simd::Utf8Count counted = simd::utf8Extra(p, n);
    qsizetype bytes = n + counted.extra;
    const auto extra = [](unsigned c, unsigned before) {
        const int pairedLow = int((c & 0xfc00) == 0xdc00) & int((before & 0xfc00) == 0xd800);
        return int(c >= 0x80) + int(c >= 0x800) - 2 * int((c & 0xf800) == 0xd800) + 2 * pairedLow;
    };
    qsizetype i = counted.units;
    if (i == 0 && n > 0)
        bytes += extra(p[i++], 0);
    // No branch and no condition on the index, summed in an int a slice at
    // a time: the compiler makes this a vector loop of its own where the
    // explicit one is not available.
    while (i < n) {
        const qsizetype end = std::min<qsizetype>(n, i + (1 << 24));
        int sum = 0; // at most 2 a unit, 2^25 a slice
        for (; i < end; ++i)
            sum += extra(p[i], p[i - 1]);
        bytes += sum;
    }
    return bytes;
}

std::optional<QString> decodeUtf8(QByteArrayView bytes)
{
    // Validated by hand: Qt's converters replace bad sequences instead of
    // reporting them one by one and drop a leading byte order mark.
    QString out;
    out.reserve(bytes.size());
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        const unsigned lead = p[i];
        if (lead < 0x80) {
            out.append(QChar(char16_t(lead)));
            ++i;
            continue;
        }
        // RFC 3629 section 4: the second byte's range depends on the lead
        // byte, which excludes overlong forms, surrogates and > U+10FFFF.
        int extra = 0;
        unsigned low = 0x80, high = 0xbf, value = 0;
        if (lead >= 0xc2 && lead <= 0xdf) {
            extra = 1;
            value = lead & 0x1f;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            extra = 2;
            value = lead & 0x0f;
            if (lead == 0xe0)
                low = 0xa0;
            else if (lead == 0xed)
                high = 0x9f;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            extra = 3;
            value = lead & 0x07;
            if (lead == 0xf0)
                low = 0x90;
            else if (lead == 0xf4)
                high = 0x8f;
        } else {
            return std::nullopt;
        }
        if (n - i <= extra)
            return std::nullopt;
        for (int k = 1; k <= extra; ++k) {
            const unsigned c = p[i + k];
            if (k == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xbf))
                return std::nullopt;
            value = value << 6 | (c & 0x3f);
        }
        i += extra + 1;
        const char32_t codePoint = value;
        out.append(QStringView(QChar::fromUcs4(codePoint)));
    }
    return out;
}

} // namespace veltrano::encoding
