#pragma once
// The rich text that the reading views hand to Qt's text engine is built
// here and only here. Every piece of message text is escaped; a link is an
// anchor whose target is an index into a list the view keeps ("link:3"), so
// the engine never sees a message address; and nothing the engine would
// resolve by itself (images, style sheets, message HTML) is ever written.

#include "ui/reading/message_text_style.h"

#include <QColor>
#include <QString>
#include <QStringView>

#include <optional>

class QLabel;
class QPalette;

namespace veltrano::ui {

// The colour of links and filled buttons.
QColor primaryColour(const QPalette &palette);

// Text with the characters that mean something in HTML escaped; white space
// is kept as it is and shown by the paragraph's pre-wrap rule, except that
// a CR LF pair or a lone CR becomes one LF.
QString escapedRichText(QStringView text);

// "link:<index>", and back: the index when `href` is one of ours below `count`.
QString linkAnchorHref(qsizetype index);
std::optional<qsizetype> linkAnchorIndex(const QString &href, qsizetype count);

// The character style of one span, as a CSS declaration list. A linked span
// is drawn in `primary` with an underline.
struct SpanStyle {
    bool linked = false;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    bool monospace = false;
    std::optional<double> size; // logical pixels; inherited when absent
};
QString spanCss(const SpanStyle &style, const QColor &primary);

// One span of already escaped text: an anchor to `linkIndex` when given.
QString richTextSpan(const QString &escaped, const SpanStyle &style, const QColor &primary,
                     std::optional<qsizetype> linkIndex);

// A paragraph of spans in the base style, aligned at the start, in the
// centre or to the right for alignment 0, 1 or 2.
QString richTextParagraph(const QString &spans, const MessageTextStyle &style, int alignment = 0);

// Qt's horizontal alignment for alignment 0 (start), 1 (centre) or 2 (right).
Qt::Alignment horizontalAlignment(int alignment);

// A label that shows rich text built above: wrapped, selectable, links
// reported through linkActivated and never opened by Qt itself.
void setUpRichTextLabel(QLabel &label, const MessageTextStyle &style, int alignment = 0);

// Applies the family and pixel size of `style` to `label`'s font.
void applyTextStyle(QLabel &label, const MessageTextStyle &style);

} // namespace veltrano::ui
