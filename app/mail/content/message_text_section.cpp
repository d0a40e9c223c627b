/*
 * Splits a text into fixed-length sections by UTF-16 index, pulling each start and end back
 * through boundary so no surrogate pair is cut. Neighbouring sections compute the same adjusted
 * boundary, so together they cover the text exactly once with no gap or overlap.
 */
#include "mail/content/message_text_section.h"

#include "core/errors.h"

namespace veltrano::content {
namespace {

qsizetype boundary(QStringView text, qsizetype i)
{
    if (i >= text.size())
        return text.size();
    if (i <= 0)
        return i;
    // Example: a pair at units 59,999 and 60,000 gives 59,999, so the whole pair starts the next
    // section.
    if (text[i - 1].isHighSurrogate() && text[i].isLowSurrogate())
        return i - 1;
    return i;
}

} // namespace

qsizetype messageTextSectionCount(QStringView text)
{
    if (text.isEmpty())
        return 1;
    // Example: 120,001 units give (120,001 + 59,999) / 60,000 = 3 sections.
    return (text.size() + kMessageTextSectionLength - 1) / kMessageTextSectionLength;
}

QString messageTextSection(QStringView text, qsizetype index)
{
    const qsizetype count = messageTextSectionCount(text);
    if (index < 0 || index >= count)
        throw ArgumentError(QStringLiteral("Invalid section: %1 is not in the range 0 to %2.").arg(index).arg(count - 1));
    const qsizetype start = boundary(text, index * kMessageTextSectionLength);
    const qsizetype end = boundary(text, (index + 1) * kMessageTextSectionLength);
    return text.sliced(start, end - start).toString();
}

} // namespace veltrano::content
