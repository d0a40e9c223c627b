/*
 * Turns "cid:" references into one normal form and collects those that a message's HTML pictures
 * use. inlineImageContentId strips the scheme, percent-decodes the rest through percentDecoded,
 * trims it, drops one pair of angle brackets, lowers the case and checks length and characters.
 * referencedInlineImageIds parses the HTML only when "cid:" occurs in it, reads the src of at most
 * kMaxPictures images and keeps each id once, in document order.
 */
#include "mail/content/inline_image_ids.h"

#include "core/unicode_whitespace.h"
#include "mail/content/html_document.h"
#include "mail/content/html_selector.h"

#include <QStringDecoder>

namespace veltrano::content {
namespace {

constexpr qsizetype kMaxContentIdLength = 200;
constexpr size_t kMaxPictures = 50;

int hexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    // -1 marks a character that is no hex digit; the caller rejects the whole text on it.
    return -1;
}

// RFC 3986 percent-decoding of ASCII text into UTF-8 text; "+" stays "+".
std::optional<QString> percentDecoded(QStringView text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // Any non-ASCII unit rejects the whole text, since only ASCII may carry percent escapes.
        if (c >= 0x80)
            return std::nullopt;
        if (c != u'%') {
            bytes += char(c);
            continue;
        }
        // Fewer than two characters after the "%" reject the text: "a%4" has size 3, i is 1, and 3
        // >= 3.
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = hexValue(text[i + 1].unicode());
        const int low = hexValue(text[i + 2].unicode());
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes += char(high * 16 + low);
        i += 2;
    }
    // The decoded bytes must form valid UTF-8, so a lone "%C3" fails here.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

bool isContentIdChar(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'.' || c == u'_' || c == u'@' || c == u'+'
        || c == u'-';
}

} // namespace

std::optional<QString> inlineImageContentId(QStringView reference)
{
    if (!reference.startsWith(u"cid:", Qt::CaseInsensitive))
        return std::nullopt;
    const std::optional<QString> decoded = percentDecoded(reference.sliced(4));
    if (!decoded)
        return std::nullopt;
    QStringView id = trimmedView(*decoded);
    if (id.startsWith(u'<'))
        id = id.sliced(1);
    if (id.endsWith(u'>'))
        id.chop(1);
    // Letters are lowered before the check, so isContentIdChar needs only lower case; non-ASCII
    // letters stay outside its set and are rejected.
    const QString lower = id.toString().toLower();
    if (lower.isEmpty() || lower.size() > kMaxContentIdLength)
        return std::nullopt;
    for (QChar c : lower) {
        if (!isContentIdChar(c.unicode()))
            return std::nullopt;
    }
    return lower;
}

QStringList referencedInlineImageIds(const std::optional<QString> &html)
{
    QStringList ids;
    if (!html || !html->contains(u"cid:", Qt::CaseInsensitive))
        return ids;
    const HtmlDocument document = HtmlDocument::parse(*html);
    for (const HtmlNode *image : document.select(*HtmlSelector::parse(u"img[src]"), kMaxPictures)) {
        const std::optional<QString> id = inlineImageContentId(image->attribute(u"src"));
        if (id && !ids.contains(*id))
            ids << *id;
    }
    return ids;
}

} // namespace veltrano::content
