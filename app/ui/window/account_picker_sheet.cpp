/*
 * Builds the narrow layout's account picker as a frameless, application-modal dialog whose rows
 * are checkable flat buttons, and runs it through a coroutine. The constructor lays out a title
 * and a scrolling list, colours them from the passed palette through style sheets, and ends with
 * place(). place() sizes the sheet to the window's width and pins it to the window's bottom edge.
 * A row click stores its id in _chosen and accepts; pickAccount opens the sheet, awaits finished
 * and returns chosen().
 */
#include "ui/window/account_picker_sheet.h"

#include "ui/window/window_icons.h"

#include <QCoroSignal>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace veltrano::ui {

namespace {

constexpr int kRowPadding = 16;
constexpr int kCheckSize = 20;

// HexArgb keeps alpha in the style-sheet colour, which the faded highlight and divider rely on.
QString colorName(const QColor &color) { return color.name(QColor::HexArgb); }

} // namespace

QString twoLineElided(const QString &text, const QFont &font, int width)
{
    // Width is at least 1, so QTextLine never gets a zero or negative width.
    width = std::max(1, width);
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine first = layout.createLine();
    // When no line can be made, the text is returned unchanged.
    if (!first.isValid()) {
        layout.endLayout();
        return text;
    }
    first.setLineWidth(width);
    QTextLine second = layout.createLine();
    if (second.isValid())
        second.setLineWidth(width);
    layout.endLayout();
    const QString line1 = text.mid(first.textStart(), first.textLength()).trimmed();
    // Text that fits on one line needs no ellipsis.
    if (!second.isValid())
        return line1;
    // Everything after the first line goes on the second, cut to fit.
    const QString rest = text.mid(second.textStart());
    // The second line's own break is ignored: all the remaining text is cut to one line. For
    // example, an address three lines long at this width ends the second line with an ellipsis.
    return line1 + QLatin1Char('\n') + QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
}

// With no parent, the sheet is not destroyed along with `over`. _over is a QPointer, so place()
// sees null once that widget is gone.
AccountPickerSheet::AccountPickerSheet(const QList<AccountChoice> &choices, QWidget *over, const QPalette &colors)
    : QDialog(nullptr, Qt::Dialog | Qt::FramelessWindowHint), _over(over)
{
    setObjectName(QStringLiteral("accountPickerSheet"));
    setWindowTitle(QStringLiteral("Choose account"));
    setWindowModality(Qt::ApplicationModal);
    if (over)
        setFont(over->font());
    const QColor surface = colors.color(QPalette::Base);
    const QColor text = colors.color(QPalette::Text);
    // The highlight at alpha 40 of 255 tints the current row, and the text colour at alpha 30
    // draws the dividers.
    QColor highlight = colors.color(QPalette::Highlight);
    highlight.setAlpha(40);
    QColor divider = text;
    divider.setAlpha(30);
    // Only the top corners are rounded, because the bottom edge sits on the window's bottom edge.
    setStyleSheet(QStringLiteral("#accountPickerSheet { background: %1; border-top-left-radius: 16px; "
                                 "border-top-right-radius: 16px; }")
                      .arg(colorName(surface)));

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 16, 0, 16);
    outer->setSpacing(8);
    auto *title = new QLabel(QStringLiteral("Choose account"), this);
    title->setObjectName(QStringLiteral("accountPickerTitle"));
    title->setContentsMargins(kRowPadding, 0, kRowPadding, 0);
    title->setStyleSheet(QStringLiteral("color: %1; font-size: 16px; font-weight: 600;").arg(colorName(text)));
    outer->addWidget(title);

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // There is no horizontal scrolling; labels are wrapped in advance to labelWidth instead.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *list = new QWidget(scroll);
    list->setObjectName(QStringLiteral("accountPickerList"));
    list->setStyleSheet(QStringLiteral("#accountPickerList { background: %1; }").arg(colorName(surface)));
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);

    // The label width is the window width less both row paddings, the tick and 16 more. A
    // 400-pixel window gives 400 − 32 − 20 − 16 = 332. Without `over`, 360 is assumed, which gives
    // 292, and the width never drops below 120.
    const int labelWidth = std::max(120, (over ? over->window()->width() : 360) - 2 * kRowPadding - kCheckSize - 16);
    for (qsizetype i = 0; i < choices.size(); ++i) {
        const AccountChoice &choice = choices.at(i);
        // Dividers go only between rows, so n accounts give n − 1 lines.
        if (i > 0) {
            auto *line = new QFrame(list);
            line->setObjectName(QStringLiteral("accountRowDivider"));
            line->setFrameShape(QFrame::HLine);
            line->setFixedHeight(1);
            line->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(colorName(divider)));
            rows->addWidget(line);
        }
        auto *row = new QPushButton(list);
        row->setObjectName(QStringLiteral("accountRow"));
        row->setProperty("accountId", choice.id);
        row->setAccessibleName(choice.label);
        row->setCheckable(true);
        row->setChecked(choice.current);
        row->setFlat(true);
        row->setCursor(Qt::PointingHandCursor);
        // Only the current row gets a background; the other rows are borderless and unfilled.
        row->setStyleSheet(choice.current ? QStringLiteral("QPushButton { background: %1; border: none; }")
                                                .arg(colorName(highlight))
                                          : QStringLiteral("QPushButton { border: none; }"));
        auto *inside = new QHBoxLayout(row);
        inside->setContentsMargins(kRowPadding, 12, kRowPadding, 12);
        auto *label = new QLabel(row);
        label->setObjectName(QStringLiteral("accountRowLabel"));
        label->setTextFormat(Qt::PlainText);
        QFont font = this->font();
        // Bold text is wider, so the same font is handed to twoLineElided for measuring.
        font.setBold(choice.current);
        label->setFont(font);
        label->setStyleSheet(QStringLiteral("color: %1;").arg(colorName(text)));
        label->setText(twoLineElided(choice.label, font, labelWidth));
        inside->addWidget(label, 1);
        auto *check = new QLabel(row);
        check->setObjectName(QStringLiteral("accountRowCheck"));
        check->setFixedSize(kCheckSize, kCheckSize);
        // The tick uses the full Highlight colour, not the faded row tint.
        if (choice.current)
            check->setPixmap(glyphIcon(Glyph::check, colors.color(QPalette::Highlight), kCheckSize)
                                 .pixmap(kCheckSize, kCheckSize));
        check->setVisible(choice.current);
        inside->addWidget(check);
        // The 24 matches the row's vertical content margins, 12 above and 12 below.
        row->setMinimumHeight(label->sizeHint().height() + 24);
        // The id is captured by value because the lambda runs long after `choices` may be gone.
        const QString id = choice.id;
        connect(row, &QPushButton::clicked, this, [this, id] {
            _chosen = id;
            accept();
        });
        rows->addWidget(row);
    }
    // The stretch keeps the rows packed at the top when they are shorter than the list.
    rows->addStretch();
    scroll->setWidget(list);
    outer->addWidget(scroll, 1);
    place();
}

void AccountPickerSheet::place()
{
    // Without a window to lie along, the sheet keeps its layout's own size and position.
    if (!_over)
        return;
    QWidget *window = _over->window();
    const QRect area(window->mapToGlobal(QPoint(0, 0)), window->size());
    const int wanted = sizeHint().height();
    auto *list = findChild<QWidget *>(QStringLiteral("accountPickerList"));
    // The content height is the list's natural height plus the outer layout's margins and spacing
    // (16 + 8 + 16) and 24 more.
    const int content = list ? list->sizeHint().height() + 16 + 8 + 16 + 24 : wanted;
    // The larger of the two heights is capped at 82 % of the window. In a 600-pixel window the cap
    // is 492, so content of 300 with a size hint of 300 gives a sheet 300 pixels high.
    const int height = std::min(std::max(wanted, content), int(std::floor(area.height() * kMaxHeightShare)));
    setFixedSize(area.width(), height);
    // QRect's bottom() is top + height − 1, so bottom() + 1 − height lines the sheet's last row up
    // with the window's last row.
    move(area.left(), area.bottom() + 1 - height);
}

QCoro::Task<std::optional<QString>> pickAccount(QList<AccountChoice> choices, QWidget *over, QPalette colors)
{
    // No parent: the sheet belongs to this coroutine alone.
    auto sheet = std::make_unique<AccountPickerSheet>(choices, over, colors);
    // open() shows the dialog without a nested event loop; the coroutine suspends until finished
    // fires.
    sheet->open();
    auto finished = qCoro(sheet.get(), &QDialog::finished);
    co_await finished;
    // The unique_ptr deletes the sheet when the coroutine returns. Any close other than a row
    // click leaves chosen() empty.
    co_return sheet->chosen();
}

} // namespace veltrano::ui
