/*
 * Converts mailbox names between QString and modified UTF-7. Encoding copies printable ASCII
 * through, doubles "&" as "&-", and packs each maximal run of other UTF-16 units into one base64
 * run. Decoding walks the bytes, turns "&-" back into "&", and hands each run to decodeRun.
 * decodeRun rejects any form the encoder would not produce, so decoding and then re-encoding
 * returns the input.
 */
#include "mail/imap/modified_utf7.h"

namespace veltrano::imap {

namespace {

// Index i holds the character for the 6-bit value i; alphabetIndex is its inverse.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

bool isDirect(char16_t unit) { return unit >= 0x20 && unit <= 0x7E; }

int alphabetIndex(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == ',')
        return 63;
    return -1;
}

void appendRun(QByteArray &out, const char16_t *units, qsizetype count)
{
    out.append('&');
    quint32 bits = 0;
    int bitCount = 0;
    for (qsizetype i = 0; i < count; ++i) {
        // Bits above bitCount are never read again, so shifting them out of 32 bits is harmless:
        // bitCount stays below 22.
        bits = (bits << 16) | units[i];
        bitCount += 16;
        while (bitCount >= 6) {
            bitCount -= 6;
            out.append(kAlphabet[(bits >> bitCount) & 0x3F]);
        }
    }
    // Pads the last 1 to 5 bits with zeros: "é" (0x00E9) gives 12 bits as "AO", then the leftover
    // 4 bits 1001 padded to 100100 give "k", so the result is "&AOk-".
    if (bitCount > 0)
        out.append(kAlphabet[(bits << (6 - bitCount)) & 0x3F]);
    out.append('-');
}

// Decodes one run between "&" and "-" into `out`; false when not canonical.
bool decodeRun(QByteArrayView run, QString &out)
{
    if (run.isEmpty())
        return false; // "&-" is handled by the caller
    quint32 bits = 0;
    int bitCount = 0;
    const qsizetype start = out.size();
    for (char c : run) {
        const int value = alphabetIndex(c);
        if (value < 0)
            return false;
        bits = (bits << 6) | quint32(value);
        bitCount += 6;
        // Every 16 accumulated bits complete one UTF-16 unit.
        if (bitCount >= 16) {
            bitCount -= 16;
            const char16_t unit = char16_t((bits >> bitCount) & 0xFFFF);
            // A printable unit would have been written directly, so encoding it is not canonical.
            if (isDirect(unit))
                return false;
            out.append(QChar(unit));
        }
    }
    // Leftover bits: fewer than 6 and all zero in the canonical form.
    if (bitCount >= 6 || (bits & ((1u << bitCount) - 1)) != 0 || out.size() == start)
        return false;
    // Surrogates must pair inside the run.
    for (qsizetype i = start; i < out.size(); ++i) {
        const QChar c = out.at(i);
        if (c.isHighSurrogate()) {
            if (i + 1 >= out.size() || !out.at(i + 1).isLowSurrogate())
                return false;
            // Steps over the low half of a valid pair.
            ++i;
        } else if (c.isLowSurrogate()) {
            return false;
        }
    }
    return true;
}

} // namespace

QByteArray encodeModifiedUtf7(const QString &name)
{
    QByteArray out;
    out.reserve(name.size() + 8);
    const auto *units = reinterpret_cast<const char16_t *>(name.utf16());
    const qsizetype n = name.size();
    qsizetype i = 0;
    while (i < n) {
        const char16_t unit = units[i];
        // "&" is printable, so it must be tested before isDirect or it would be copied unescaped.
        if (unit == u'&') {
            out.append("&-");
            ++i;
        } else if (isDirect(unit)) {
            out.append(char(unit));
            ++i;
        } else {
            // Takes the longest run of non-printable units, because the decoder rejects two runs
            // back to back.
            qsizetype end = i;
            while (end < n && !isDirect(units[end]))
                ++end;
            appendRun(out, units + i, end - i);
            i = end;
        }
    }
    return out;
}

std::optional<QString> decodeModifiedUtf7(QByteArrayView encoded)
{
    QString out;
    out.reserve(encoded.size());
    qsizetype i = 0;
    bool afterRun = false;
    while (i < encoded.size()) {
        const char c = encoded[i];
        // Rejects 8-bit and control bytes, which never occur in an encoded name.
        if (!isDirect(char16_t(uchar(c))))
            return std::nullopt;
        if (c != '&') {
            out.append(QLatin1Char(c));
            ++i;
            afterRun = false;
            continue;
        }
        // "-" is not in the base64 alphabet, so the first "-" after "&" ends the run.
        const qsizetype end = encoded.indexOf('-', i + 1);
        if (end < 0)
            return std::nullopt;
        if (end == i + 1) {
            out.append(QLatin1Char('&'));
            afterRun = false;
        } else {
            // Two runs back to back would have been one run.
            if (afterRun || !decodeRun(encoded.sliced(i + 1, end - i - 1), out))
                return std::nullopt;
            // Set only after a run and cleared by any direct byte, so "&-" or a plain character
            // between two runs keeps them legal.
            afterRun = true;
        }
        i = end + 1;
    }
    return out;
}

} // namespace veltrano::imap
