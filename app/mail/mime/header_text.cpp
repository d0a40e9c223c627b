/*
 * Decodes header text that may hold RFC 2047 encoded words into one display line. headerTextSpans
 * cuts the raw value into spans that cover it end to end: plain text as written, and encoded
 * words, where adjacent words of one charset have their bytes joined before decoding, so a
 * character split across two words decodes whole. decodeCharsetLeniently turns those bytes into
 * text by charset name, and decodeHeaderText unfolds the plain spans, flattens line breaks and
 * trims. headerBytesText reads undeclared header bytes as UTF-8, or else as windows-1252.
 */
#include "mail/mime/header_text.h"

#include "core/encoding.h"

#include <QStringDecoder>

namespace veltrano::mime {
namespace {

// Charset names are tokens (RFC 2978): short and printable ASCII.
constexpr qsizetype kMaxCharsetName = 64;

// U+FFFD, which stands in for bytes and control characters that cannot be shown.
constexpr char16_t kReplacement = 0xFFFD;

// An empty view counts as white, so two encoded words that touch with no gap also join.
bool isLinearWhite(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

bool isLinearWhite(QStringView text)
{
    for (QChar c : text) {
        if (!isLinearWhite(c.unicode()))
            return false;
    }
    return true;
}

// RFC 2047 section 2: encoded-text is printable ASCII without "?" and
// without white space; the charset token likewise.
bool isWordChar(char16_t c) { return c > 0x20 && c < 0x7f && c != u'?'; }

struct EncodedWord {
    qsizetype end = 0;  // just after its "?="
    QString charset;    // lower case, without any RFC 2231 language
    QByteArray bytes;   // the encoded-text decoded
};

// Never returns nothing; the optional matches decodeB so that encodedWordAt can treat both kinds
// alike.
std::optional<QByteArray> decodeQ(QStringView text)
{
    // RFC 2047 section 4.2: "_" is a space, "=" and two hexadecimal digits
    // a byte. A "=" that starts no escape stays as written.
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'_') {
            out.append(' ');
        } else if (const int byte = hexByteAt(text, i + 1); c == u'=' && byte >= 0) {
            out.append(char(byte));
            i += 2;
        } else {
            out.append(char(c));
        }
    }
    return out;
}

std::optional<QByteArray> decodeB(QStringView text)
{
    // RFC 2047 section 4.1 with RFC 4648 base64; padding may be left out,
    // as lenient mailers do.
    QByteArray ascii = text.toLatin1();
    // Pads to a multiple of four: six characters get two "=" to reach eight. Text that already
    // ends in "=" is handed over as it is.
    while (ascii.size() % 4 != 0 && !ascii.endsWith('='))
        ascii.append('=');
    auto result = QByteArray::fromBase64Encoding(ascii, QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return std::move(*result);
}

// The encoded word that starts at `at` ("=?"), nothing when none does.
std::optional<EncodedWord> encodedWordAt(QStringView raw, qsizetype at)
{
    // The charset runs from just after "=?" up to the first "?". It must be 1 to 64 characters
    // long and leave room for the kind letter and its "?". For "=?utf-8?q?a_b?=", the charset is
    // "utf-8", the kind is "q", the text is "a_b", and end is 15.
    qsizetype i = at + 2;
    const qsizetype charsetStart = i;
    while (i < raw.size() && isWordChar(raw[i].unicode()))
        ++i;
    if (i == charsetStart || i - charsetStart > kMaxCharsetName || i + 2 >= raw.size() || raw[i] != u'?')
        return std::nullopt;
    QString charset = raw.mid(charsetStart, i - charsetStart).toString().toLower();
    // "utf-8*en" keeps "utf-8". A name such as "*en" becomes empty and is rejected below.
    if (const qsizetype star = charset.indexOf(u'*'); star >= 0) // RFC 2231 section 5
        charset.truncate(star);
    const char16_t kind = raw[i + 1].unicode();
    if (raw[i + 2] != u'?' || charset.isEmpty())
        return std::nullopt;
    i += 3;
    const qsizetype textStart = i;
    while (i < raw.size() && isWordChar(raw[i].unicode()))
        ++i;
    // The encoded text cannot hold "?", so the first "?" must begin the closing "?=".
    if (i + 1 >= raw.size() || raw[i] != u'?' || raw[i + 1] != u'=')
        return std::nullopt;
    const QStringView text = raw.mid(textStart, i - textStart);
    std::optional<QByteArray> bytes;
    // Any kind letter other than B or Q leaves bytes empty, and the word is rejected.
    if (kind == u'B' || kind == u'b')
        bytes = decodeB(text);
    else if (kind == u'Q' || kind == u'q')
        bytes = decodeQ(text);
    if (!bytes)
        return std::nullopt;
    return EncodedWord{i + 2, std::move(charset), std::move(*bytes)};
}

// RFC 5322 section 2.2.3: unfolding removes a CRLF (or a lone line end)
// that is followed by white space.
QString unfolded(QStringView text)
{
    QString out;
    out.reserve(text.size());
    // Unfolds "a\r\n b" to "a b": the CR is skipped because an LF follows, and the LF because a
    // space follows. A lone line end with no white space after it stays.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            continue; // the LF decides
        if ((c == u'\r' || c == u'\n') && i + 1 < text.size() && (text[i + 1] == u' ' || text[i + 1] == u'\t'))
            continue;
        out.append(QChar(c));
    }
    return out;
}

bool isLineBreak(char16_t c)
{
    // Tab counts as well, so a tab after a line end joins the same single space in
    // oneLineHeaderText.
    return c == u'\r' || c == u'\n' || c == u'\t' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

} // namespace

int hexByteAt(QStringView text, qsizetype at)
{
    // Returns -1 unless two characters remain from at; a valid pair returns 0 to 255, with "4F"
    // giving 4*16+15 = 79.
    if (at < 0 || at + 1 >= text.size())
        return -1;
    const int high = encoding::hexDigitValue(text[at].unicode());
    const int low = encoding::hexDigitValue(text[at + 1].unicode());
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

std::optional<QString> decodeCharsetLeniently(QByteArrayView bytes, QStringView charset)
{
    const QString name = charset.trimmed().toString().toLower();
    // The name must be printable ASCII without spaces; anything else gets nothing rather than a
    // guess at a codec.
    if (name.isEmpty() || name.size() > kMaxCharsetName)
        return std::nullopt;
    for (QChar c : name) {
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f)
            return std::nullopt;
    }
    if (name == u"utf-8" || name == u"utf8")
        return QString::fromUtf8(bytes);
    // Bytes from 0x80 up are replaced rather than read as Latin-1.
    if (name == u"us-ascii" || name == u"ascii") {
        QString out;
        out.reserve(bytes.size());
        for (char b : bytes)
            out.append(static_cast<unsigned char>(b) < 0x80 ? QChar(char16_t(b)) : QChar(kReplacement));
        return out;
    }
    QStringDecoder decoder(name.toLatin1().constData(), QStringDecoder::Flag::Stateless);
    // A name Qt has no codec for gives nothing, and the caller shows the word as written.
    if (!decoder.isValid())
        return std::nullopt;
    return decoder.decode(bytes);
}

QList<HeaderTextSpan> headerTextSpans(QStringView raw)
{
    QList<HeaderTextSpan> spans;
    struct Run {
        qsizetype begin = 0;
        qsizetype end = 0;
        QString charset;
        QByteArray bytes;
    };
    std::optional<Run> run;
    const auto flush = [&] {
        if (std::optional<QString> text = decodeCharsetLeniently(run->bytes, run->charset))
            spans.append(HeaderTextSpan{run->begin, run->end, true, std::move(*text)});
        else // an unknown charset: shown as written (RFC 2047 section 6.3)
            spans.append(HeaderTextSpan{run->begin, run->end, false, raw.mid(run->begin, run->end - run->begin).toString()});
        run.reset();
    };
    qsizetype plain = 0; // start of the text not yet in a span
    // After a rejected "=?", the search resumes one character further on, so a "=?" inside it can
    // still begin a word.
    for (qsizetype at = raw.indexOf(u"=?"); at >= 0; at = raw.indexOf(u"=?", at)) {
        std::optional<EncodedWord> word = encodedWordAt(raw, at);
        if (!word) {
            ++at;
            continue;
        }
        const QStringView gap = raw.mid(plain, at - plain);
        // The caller's plain offset marks the end of the previous word, so the gap is exactly the
        // text between two words.
        if (run && isLinearWhite(gap)) {
            // Adjacent words: the white space between them goes.
            run->end = at;
            if (run->charset == word->charset) {
                run->bytes += word->bytes;
                run->end = word->end;
                plain = at = word->end;
                continue;
            }
            flush();
        } else {
            if (run)
                flush();
            if (!gap.isEmpty())
                spans.append(HeaderTextSpan{plain, at, false, gap.toString()});
        }
        run = Run{at, word->end, std::move(word->charset), std::move(word->bytes)};
        plain = at = word->end;
    }
    if (run)
        flush();
    if (plain < raw.size())
        spans.append(HeaderTextSpan{plain, raw.size(), false, raw.mid(plain).toString()});
    return spans;
}

QString oneLineHeaderText(QStringView text)
{
    QString out;
    out.reserve(text.size());
    bool inBreak = false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (isLineBreak(u)) {
            if (!inBreak)
                out.append(u' ');
            inBreak = true;
            continue;
        }
        inBreak = false;
        // Other control characters below 0x20 become U+FFFD, so a header can never carry a control
        // character into a single line.
        out.append(u < 0x20 ? QChar(kReplacement) : c);
    }
    return out;
}

QString decodeHeaderText(QStringView raw)
{
    QString decoded;
    for (const HeaderTextSpan &span : headerTextSpans(raw))
        decoded += span.encoded ? span.text : unfolded(span.text);
    return oneLineHeaderText(decoded).trimmed();
}

QString headerBytesText(QByteArrayView bytes)
{
    if (std::optional<QString> text = encoding::decodeUtf8(bytes))
        return std::move(*text);
    // Falls back to Latin-1 when no windows-1252 codec is available; that fallback maps every byte
    // to a character.
    return decodeCharsetLeniently(bytes, u"windows-1252").value_or(QString::fromLatin1(bytes));
}

} // namespace veltrano::mime
