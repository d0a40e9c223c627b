/*
 * Turns a formatted body's style runs into column blocks in one pass. A BlockWalk gathers text
 * runs into escaped rich-text spans and emits a paragraph when the alignment changes, while
 * picture and button runs close any open paragraph first and become blocks of their own. Plain
 * link runs are numbered in run order, and plainLinkTargets collects their URLs in that same
 * order, so a paragraph anchor's index picks the matching target.
 */
#include "ui/reading/formatted_blocks.h"

#include "core/unicode_whitespace.h"
#include "ui/reading/reading_rich_text.h"

namespace veltrano::ui {
namespace {

using content::MessageStyleRun;

// A button run needs a link, and a picture run that also has the button flag is still handled as a
// picture.
bool isButtonRun(const MessageStyleRun &run)
{
    return run.button() && run.link() && !run.isPicture();
}

QStringView withoutLeadingWhitespace(QStringView text)
{
    qsizetype start = 0;
    while (start < text.size() && isTrimWhitespace(text[start].unicode()))
        ++start;
    return text.sliced(start);
}

QStringView withoutTrailingWhitespace(QStringView text)
{
    qsizetype end = text.size();
    while (end > 0 && isTrimWhitespace(text[end - 1].unicode()))
        --end;
    return text.first(end);
}

SpanStyle spanStyleOf(const MessageStyleRun &run)
{
    SpanStyle style;
    style.linked = run.link().has_value();
    style.bold = run.bold() || run.heading() > 0;
    style.italic = run.italic();
    style.underline = run.underline();
    style.strike = run.strike();
    style.monospace = run.code();
    if (run.heading() > 0)
        style.size = 15 + (7 - run.heading()) * 1.5; // 24 for level 1 down to 16.5 for level 6
    return style;
}

class BlockWalk {
public:
    BlockWalk(const QColor &primary, const MessageTextStyle &style) : _primary(primary), _style(style) {}

    void flush()
    {
        if (_spans.isEmpty())
            return;
        _blocks.append(FormattedParagraph{richTextParagraph(_spans, _style, _alignment), _alignment});
        _spans.clear();
    }

    void walk(const QList<MessageStyleRun> &runs)
    {
        qsizetype nextLink = 0;
        for (qsizetype i = 0; i < runs.size(); ++i) {
            const MessageStyleRun &run = runs[i];
            if (run.isPicture()) {
                flush();
                _blocks.append(FormattedPicture{i});
            } else if (isButtonRun(run)) {
                flush();
                QString label = trimmedText(run.text());
                // Neighbouring button runs with an equal link merge: runs "Buy " and "now" with
                // one URL give one button "Buy now". The first run is trimmed before joining and
                // the joined label is trimmed again; a label left empty adds no block.
                while (i + 1 < runs.size() && isButtonRun(runs[i + 1]) && runs[i + 1].link() == run.link())
                    label += runs[++i].text();
                label = trimmedText(label);
                if (!label.isEmpty())
                    _blocks.append(FormattedButton{label, *run.link(), run.alignment()});
            } else {
                // A paragraph carries one alignment, so a text run with a new alignment closes the
                // open paragraph, while the first run of an empty paragraph only sets it.
                if (!_spans.isEmpty() && run.alignment() != _alignment)
                    flush();
                _alignment = run.alignment();
                QStringView text(run.text());
                // Only the side facing a picture is trimmed: "Hi " just before a picture loses its
                // trailing space but keeps any leading spaces.
                if (i > 0 && runs[i - 1].isPicture())
                    text = withoutLeadingWhitespace(text);
                if (i + 1 < runs.size() && runs[i + 1].isPicture())
                    text = withoutTrailingWhitespace(text);
                // Every plain link run has its index, even one whose text
                // became empty, so indices follow the run order.
                const std::optional<qsizetype> link = run.link() ? std::optional(nextLink++) : std::nullopt;
                if (!text.isEmpty())
                    _spans += richTextSpan(escapedRichText(text), spanStyleOf(run), _primary, link);
            }
        }
        // Closes the last paragraph, which no picture or button has closed.
        flush();
    }

    QList<FormattedBlock> take() { return std::move(_blocks); }

private:
    const QColor &_primary;
    const MessageTextStyle &_style;
    QList<FormattedBlock> _blocks;
    QString _spans;
    int _alignment = 0;
};

} // namespace

bool isPlainLinkRun(const MessageStyleRun &run)
{
    return run.link() && !run.isPicture() && !run.button();
}

QList<QUrl> plainLinkTargets(const QList<MessageStyleRun> &runs)
{
    QList<QUrl> targets;
    for (const MessageStyleRun &run : runs) {
        if (isPlainLinkRun(run))
            targets.append(*run.link());
    }
    return targets;
}

bool hasReadableRunText(const QList<MessageStyleRun> &runs)
{
    return std::any_of(runs.begin(), runs.end(),
                       [](const MessageStyleRun &run) { return !run.isPicture() && !isBlankText(run.text()); });
}

QList<FormattedBlock> formattedBlocks(const QList<MessageStyleRun> &runs, const QColor &primary,
                                      const MessageTextStyle &style)
{
    BlockWalk walk(primary, style);
    walk.walk(runs);
    return walk.take();
}

} // namespace veltrano::ui
