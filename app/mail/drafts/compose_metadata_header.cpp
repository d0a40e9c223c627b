/*
 * Writes a JSON text as RFC 2047 "B" encoded words and reads such words back into raw bytes.
 * encode cuts the UTF-8 bytes into words at code point boundaries. An empty JSON text gives an
 * empty value, which decode refuses.
 */
#include "mail/drafts/compose_metadata_header.h"

#include "core/encoding.h"
#include "core/errors.h"

#include <QRegularExpression>
#include <QStringList>

namespace veltrano::composeheader {
namespace {

QString word(const QByteArray &chunk) { return QStringLiteral("=?UTF-8?B?") + encoding::base64Encode(chunk) + QStringLiteral("?="); }

} // namespace

QString encode(const QString &json)
{
    QStringList words;
    QByteArray chunk;
    for (qsizetype i = 0; i < json.size();) {
        // One code point: a surrogate pair stays together.
        const qsizetype units = json[i].isHighSurrogate() && i + 1 < json.size() && json[i + 1].isLowSurrogate() ? 2 : 1;
        const QByteArray bytes = json.sliced(i, units).toUtf8();
        i += units;
        // A word is closed before a code point that would push it past maxWordBytes. With 29 bytes
        // held and a 2-byte character next, the word closes at 29. The non-empty test means every
        // code point lands in some word.
        if (!chunk.isEmpty() && chunk.size() + bytes.size() > maxWordBytes) {
            words.append(word(chunk));
            chunk.clear();
        }
        chunk += bytes;
    }
    if (!chunk.isEmpty())
        words.append(word(chunk));
    return words.join(QLatin1StringView("\r\n "));
}

std::optional<QByteArray> decode(const QString &value, qsizetype maxValueLength)
{
    if (value.isEmpty() || value.size() > maxValueLength)
        return std::nullopt;
    QByteArray out;
    // Folding white space between words: SP, HTAB, and the CR LF of a fold.
    static const QRegularExpression blanks(QStringLiteral("[ \t\r\n]+"));
    // Blank runs are skipped, so blanks before the first word and after the last one are ignored.
    for (QStringView piece : QStringView(value).split(blanks, Qt::SkipEmptyParts)) {
        // "=?" charset "?" encoding "?" encoded-text "?=" (RFC 2047 section 2)
        if (!piece.startsWith(u"=?") || !piece.endsWith(u"?=") || piece.size() < 12)
            return std::nullopt;
        if (piece.first(10).compare(u"=?UTF-8?B?", Qt::CaseInsensitive) != 0)
            return std::nullopt;
        try {
            out += encoding::base64Decode(piece.sliced(10, piece.size() - 12));
        } catch (const FormatError &) {
            return std::nullopt;
        }
    }
    return out;
}

} // namespace veltrano::composeheader
