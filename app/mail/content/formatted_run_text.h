#pragma once
// The normal form of formatted-body run text, shared by the writer (HTML to
// runs) and the decoder so that both produce the same runs.

#include <QString>
#include <QStringView>

#include <utility>

namespace veltrano::content {

// Layout white space of one run: CR LF and CR as LF, no-break spaces as
// spaces, no spaces or tabs before a line break, lines of table-border bars
// emptied, at most two line breaks in a row; a text of only bars and white
// space becomes empty.
QString _compactLayoutWhitespace(QStringView text);

// The first run's text without leading white space and one leading group of
// two or more "|" (debris of table borders); empty when nothing else is left.
QString _withoutLeadingBorderDebris(QStringView text);
// The same at the end of the last run.
QString _withoutTrailingBorderDebris(QStringView text);

// The end cleanup of a run list, the same in the decoder and the writer:
// from the front, then from the back, while the end run is not a picture,
// strip white space and border debris; a run left empty is removed, and the
// first run with something left ends that side's cleanup.
//   isPicture(const Run &) -> bool, textOf(const Run &) -> QString,
//   setText(Run &, QString).
template <typename Runs, typename IsPicture, typename TextOf, typename SetText>
void cleanFormattedRunEnds(Runs &runs, IsPicture isPicture, TextOf textOf, SetText setText)
{
    qsizetype first = 0;
    while (first < qsizetype(runs.size()) && !isPicture(runs[first])) {
        QString text = _withoutLeadingBorderDebris(textOf(runs[first]));
        if (!text.isEmpty()) {
            setText(runs[first], std::move(text));
            break;
        }
        ++first;
    }
    runs.erase(runs.begin(), runs.begin() + first);
    while (!runs.empty() && !isPicture(runs.back())) {
        QString text = _withoutTrailingBorderDebris(textOf(runs.back()));
        if (!text.isEmpty()) {
            setText(runs.back(), std::move(text));
            break;
        }
        runs.pop_back();
    }
}

} // namespace veltrano::content
