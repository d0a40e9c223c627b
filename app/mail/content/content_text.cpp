/*
 * Text helpers: collapsing white-space runs, testing a UTF-8 size limit cheaply, and cutting a
 * prefix without splitting a surrogate pair.
 */
#include "mail/content/content_text.h"

#include "core/encoding.h"
#include "core/unicode_whitespace.h"

namespace veltrano::content {

QString collapseWhiteSpaceRuns(QStringView text)
{
    // Written through a pointer into a buffer of the input's length, which
    // the output never exceeds.
    QString out(text.size(), Qt::Uninitialized);
    char16_t *write = reinterpret_cast<char16_t *>(out.data());
    char16_t *const start = write;
    bool inRun = false;
    for (const QChar c : text) {
        if (isEcmaWhitespace(c.unicode())) {
            // A run of any length, such as a tab, a newline and two spaces, becomes one space. A
            // leading or trailing run stays as one space for collapsedTrimmedText's trim to
            // handle.
            if (!inRun)
                *write++ = u' ';
            inRun = true;
        } else {
            *write++ = c.unicode();
            inRun = false;
        }
    }
    out.truncate(write - start);
    return out;
}

QString collapsedTrimmedText(QStringView text)
{
    return trimmedText(collapseWhiteSpaceRuns(text));
}

bool utf8SizeOver(QStringView text, qsizetype limit)
{
    if (text.size() > limit)
        return true;
    // A UTF-16 unit takes 1 to 3 UTF-8 bytes. With limit 300, 100 units or fewer can never exceed
    // it, and more than 300 units always do; only the lengths in between get measured.
    if (text.size() <= limit / 3)
        return false;
    return encoding::utf8Length(text) > limit;
}

QStringView leadingUnits(QStringView text, qsizetype length)
{
    if (length >= text.size())
        return text;
    if (length <= 0)
        return text.first(0);
    // Cutting between a high and a low surrogate would leave half a pair: with length 5 and a pair
    // at indexes 4 and 5, the result is 4 units.
    if (text[length - 1].isHighSurrogate() && text[length].isLowSurrogate())
        --length;
    return text.first(length);
}

} // namespace veltrano::content
