/*
 * Defines the trim set, which is ECMAScript white space plus NEL (U+0085), and trims or tests text
 * against it.
 */
#include "core/white_space.h"

namespace veltrano::text {

bool isTrimSpace(char16_t c) noexcept
{
    if ((c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680)
        return true;
    if (c >= 0x2000 && c <= 0x200A)
        return true;
    return c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

QString trimmed(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimSpace(text.at(begin).unicode()))
        ++begin;
    // The loop stops at begin, so an all-space text such as "\t \n" leaves begin == end and
    // returns an empty string.
    while (end > begin && isTrimSpace(text.at(end - 1).unicode()))
        --end;
    return text.mid(begin, end - begin);
}

bool isBlank(const QString &text)
{
    for (QChar c : text) {
        if (!isTrimSpace(c.unicode()))
            return false;
    }
    return true;
}

} // namespace veltrano::text
