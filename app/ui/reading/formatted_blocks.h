#pragma once
// A formatted body's runs as the blocks of a column: paragraphs of styled
// spans (rich text of ours, every run's text escaped), filled link buttons
// and pictures. Pure: the widget turns blocks into widgets for a width.

#include "mail/content/message_style_run.h"
#include "ui/reading/message_text_style.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QUrl>

#include <variant>

namespace veltrano::ui {

// Paragraph links are anchors "link:<i>" that open the i-th plain link run.
struct FormattedParagraph {
    QString richText;
    int alignment = 0; // 0 start, 1 centre, 2 right
};

struct FormattedButton {
    QString label;
    QUrl link;
    int alignment = 0;
};

struct FormattedPicture {
    qsizetype run = 0; // index of the picture run
};

using FormattedBlock = std::variant<FormattedParagraph, FormattedButton, FormattedPicture>;

// A run with a link that is neither a picture nor a button.
bool isPlainLinkRun(const content::MessageStyleRun &run);

// The links of the plain link runs, in run order.
QList<QUrl> plainLinkTargets(const QList<content::MessageStyleRun> &runs);

// True when a run other than a picture has text that is not blank.
bool hasReadableRunText(const QList<content::MessageStyleRun> &runs);

// Text runs gather into a paragraph until the alignment changes or a button
// or picture comes; text next to a picture loses the white space on that
// side; neighbouring button runs with an equal link make one button.
QList<FormattedBlock> formattedBlocks(const QList<content::MessageStyleRun> &runs, const QColor &primary,
                                      const MessageTextStyle &style);

} // namespace veltrano::ui
