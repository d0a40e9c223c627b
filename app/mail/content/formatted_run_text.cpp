#include "mail/content/formatted_run_text.h"

#include "core/unicode_whitespace.h"

namespace veltrano::content {
namespace {

// ECMAScript line terminators as multi-line "^" and "$" see them (CR is gone
// by the time they are looked for).
bool isLineTerminator(QChar c)
{
    return c == u'\n' || c == QChar(0x2028) || c == QChar(0x2029);
}

bool isSpaceOrTab(QChar c)
{
    return c == u' ' || c == u'\t';
}

// Steps 1 and 2: line ends as LF, no-break spaces as spaces, and no spaces
// or tabs before a line break ("[ \t]+\n" becomes "\n"). Written through a
// pointer into a buffer of the input's length, which the output never
// exceeds.
QString normalizedLineEnds(QStringView text)
{
    QString out(text.size(), Qt::Uninitialized);
    char16_t *const start = reinterpret_cast<char16_t *>(out.data());
    char16_t *write = start;
    qsizetype pendingBlanks = 0; // spaces and tabs not yet known to stay
    for (qsizetype i = 0; i < text.size(); ++i) {
        char16_t c = text[i].unicode();
        if (c == u'\r') {
            if (i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            c = u'\n';
        } else if (c == 0xA0) {
            c = u' ';
        }
        if (c == u' ' || c == u'\t') {
            *write++ = c;
            ++pendingBlanks;
            continue;
        }
        if (c == u'\n')
            write -= pendingBlanks;
        pendingBlanks = 0;
        *write++ = c;
    }
    out.truncate(write - start);
    return out;
}

// Step 3: every line of only spaces, tabs and at least one "|" is emptied
// ("^[ \t]*(?:\|[ \t]*)+$", multi-line), its line break kept.
QString withoutBorderLines(const QString &text)
{
    QString out;
    out.reserve(text.size());
    qsizetype lineStart = 0;
    while (lineStart <= text.size()) {
        qsizetype lineEnd = lineStart;
        while (lineEnd < text.size() && !isLineTerminator(text[lineEnd]))
            ++lineEnd;
        const QStringView line = QStringView(text).sliced(lineStart, lineEnd - lineStart);
        bool bar = false;
        bool onlyBorder = true;
        for (QChar c : line) {
            bar = bar || c == u'|';
            onlyBorder = onlyBorder && (c == u'|' || isSpaceOrTab(c));
        }
        if (!(bar && onlyBorder))
            out += line;
        if (lineEnd < text.size())
            out += text[lineEnd];
        lineStart = lineEnd + 1;
    }
    return out;
}

// Step 4: three or more line breaks in a row become two.
QString withAtMostTwoLineBreaks(const QString &text)
{
    if (!text.contains(u"\n\n\n"))
        return text;
    QString out(text.size(), Qt::Uninitialized);
    char16_t *const start = reinterpret_cast<char16_t *>(out.data());
    char16_t *write = start;
    int breaks = 0;
    for (const QChar c : text) {
        breaks = c == u'\n' ? breaks + 1 : 0;
        if (breaks <= 2)
            *write++ = c.unicode();
    }
    out.truncate(write - start);
    return out;
}

// Step 5: "^\s*\|(?:\s*\|)*\s*$".
bool isOnlyBorder(QStringView text)
{
    bool bar = false;
    for (QChar c : text) {
        if (c == u'|')
            bar = true;
        else if (!isEcmaWhitespace(c.unicode()))
            return false;
    }
    return bar;
}

} // namespace

QString _compactLayoutWhitespace(QStringView text)
{
    QString out = normalizedLineEnds(text);
    if (out.contains(u'\n'))
        out = withoutBorderLines(out);
    out = withAtMostTwoLineBreaks(out);
    if (isOnlyBorder(out))
        return QString();
    return out;
}

QString _withoutLeadingBorderDebris(QStringView text)
{
    // Leading white space, then one match of "^(?:\|\s*){2,}".
    QStringView rest = text;
    while (!rest.isEmpty() && isTrimWhitespace(rest.front().unicode()))
        rest = rest.sliced(1);
    qsizetype end = 0;
    int bars = 0;
    while (end < rest.size() && rest[end] == u'|') {
        ++bars;
        ++end;
        while (end < rest.size() && isEcmaWhitespace(rest[end].unicode()))
            ++end;
    }
    if (bars >= 2)
        rest = rest.sliced(end);
    return isBlankText(rest) ? QString() : rest.toString();
}

QString _withoutTrailingBorderDebris(QStringView text)
{
    // Trailing white space, then one match of "(?:\s*\|){2,}$".
    QStringView rest = text;
    while (!rest.isEmpty() && isTrimWhitespace(rest.back().unicode()))
        rest.chop(1);
    qsizetype start = rest.size();
    int bars = 0;
    while (start > 0 && rest[start - 1] == u'|') {
        ++bars;
        --start;
        while (start > 0 && isEcmaWhitespace(rest[start - 1].unicode()))
            --start;
    }
    if (bars >= 2)
        rest = rest.first(start);
    return isBlankText(rest) ? QString() : rest.toString();
}

} // namespace veltrano::content
