#pragma once
// The walk that turns a parsed message document into formatted runs: text
// with its marks, links, button-like links and pictures, leaving out hidden,
// active and embedded content. Limits (depth 256, 100,000 nodes, 60,000
// units of text, 5,000 runs, 50 pictures) cut the content and mark the
// result truncated; nothing here fails on content.

#include <QHash>
#include <QSet>
#include <QString>

#include <optional>
#include <vector>

namespace veltrano::content {

class HtmlDocument;
class HtmlNode;
class WebUrlGateMemo;

// The marks a run carries; defaults are not written.
struct FormattedRunStyle {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    bool code = false;
    bool button = false; // only together with a link
    int heading = 0; // 0 or 1-6
    int alignment = 0; // 0 start, 1 centre, 2 right
    QString link; // the gate's text of the address; empty for none

    bool operator==(const FormattedRunStyle &) const = default;
};

struct FormattedRun {
    QString text; // empty for a picture
    FormattedRunStyle style; // a picture carries only link and alignment
    QString picture; // the gate's text of an https address; empty for text runs
    QString alt;
    std::optional<int> width;
    std::optional<int> height;

    bool isPicture() const { return !picture.isEmpty(); }
};

class FormattedRunWriter {
public:
    // Walks the whole document, leaving out the elements its styles hide
    // (hiddenEmailElements). The writer is used once.
    FormattedRunWriter(const HtmlDocument &document, const QSet<const HtmlNode *> &hidden);

    std::vector<FormattedRun> &runs() { return _runs; }
    // Units of text given to `add` plus alt texts of pictures: a running
    // count that later edits of the texts do not lower.
    qsizetype total() const { return _total; }
    bool truncated() const { return _truncated; }

    // Adds text with a style, merged into the last run when that has the
    // same marks; cut at the text limit.
    void add(QStringView text, const FormattedRunStyle &style);
    // Removes the last run, taking its text off the running count.
    void removeLastRun();
    // Cuts the last run's text by `units` (it is longer), taking them off the
    // running count; a run left empty is removed.
    void shortenLastRun(qsizetype units);

private:
    struct ListEntry {
        std::optional<qint64> next; // ordered lists: the next item number
    };

    void walk(const HtmlNode *node, int depth, const FormattedRunStyle &style, bool preformatted);
    void walkText(const HtmlNode *node, const FormattedRunStyle &style, bool preformatted);
    void walkElement(const HtmlNode *element, int depth, const FormattedRunStyle &inherited, bool preformatted);
    void newline();
    void addImage(const HtmlNode *picture, const FormattedRunStyle &style);
    bool cellHasText(const HtmlNode *cell);

    const QSet<const HtmlNode *> &_hidden;
    WebUrlGateMemo &_urlGate;
    std::vector<FormattedRun> _runs;
    std::vector<ListEntry> _lists;
    QHash<const HtmlNode *, bool> _cellText; // cells already looked at
    qsizetype _total = 0;
    qsizetype _nodes = 0;
    int _pictures = 0;
    bool _truncated = false;
};

// A picture's size bounded to what the decoder accepts (3-4096): a side over
// 4096 is brought down to 4096 and, when both sides are known, the other one
// in proportion (never below 3).
void boundPictureSize(std::optional<int> &width, std::optional<int> &height);

} // namespace veltrano::content
