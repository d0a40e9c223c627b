/*
 * Trims a fixed set of Unicode white space from both ends of a text, with isTrimmedSpace as the
 * one test both loops use.
 */
#include "mail/graph/graph_text.h"

namespace veltrano::graph {

bool isTrimmedSpace(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x09 && u <= 0x0d) || u == 0x20 || u == 0x85 || u == 0xa0 || u == 0x1680
        || (u >= 0x2000 && u <= 0x200a) || u == 0x2028 || u == 0x2029 || u == 0x202f || u == 0x205f
        || u == 0x3000 || u == 0xfeff;
}

QString trimmedText(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmedSpace(text[begin]))
        ++begin;
    // Stopping at begin lets all-space text end as an empty string.
    while (end > begin && isTrimmedSpace(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin).toString();
}

} // namespace veltrano::graph
