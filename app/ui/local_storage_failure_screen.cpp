/*
 * Builds the local storage failure screen around a LocalStorageFailureModel, which it owns as a
 * child QObject. The constructor lays out an icon, heading, explanation, failure line, Retry and
 * Reset buttons and an indeterminate progress bar inside a centred column that scrolls vertically.
 * The heading and explanation are read once; busy and the reset failure text come from refresh,
 * which runs at the end of construction and on every changed signal. Button clicks go straight to
 * the model, and reset runs as a spawned task with the screen as the dialog's near widget.
 */
#include "ui/local_storage_failure_screen.h"

#include "core/async/spawn.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace veltrano {

namespace {

constexpr int maxContentWidth = 520;
constexpr int minContentWidth = 320;
constexpr int padding = 24;
constexpr int iconSize = 56;

// A padlock inside a circular arrow, drawn in the text colour.
class LockResetIcon : public QWidget {
public:
    // The fixed square size keeps the 24-unit drawing in proportion.
    explicit LockResetIcon(QWidget *parent) : QWidget(parent) { setFixedSize(iconSize, iconSize); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor ink = palette().color(QPalette::WindowText);
        // At 56 pixels the scale is 56 / 24 ≈ 2.33, so the 2-unit pen draws about 4.7 pixels wide.
        const qreal s = width() / 24.0; // drawn on a 24-unit grid
        p.scale(s, s);
        QPen pen(ink, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // The arrow: most of a circle, open at the top right, with its head.
        p.drawArc(QRectF(3, 3, 18, 18), 60 * 16, 300 * 16);
        QPainterPath head;
        head.moveTo(16.2, 2.6);
        head.lineTo(16.5, 5.6);
        head.lineTo(13.5, 6.3);
        p.drawPath(head);
        // The padlock: a shackle and a filled body.
        p.setPen(QPen(ink, 1.6, Qt::SolidLine, Qt::RoundCap));
        // The upper half of a small ellipse forms the shackle's curve; the two short lines carry
        // its ends down to the body.
        p.drawArc(QRectF(9.8, 7.6, 4.4, 5.2), 0, 180 * 16);
        p.drawLine(QPointF(9.8, 10.2), QPointF(9.8, 11.2));
        p.drawLine(QPointF(14.2, 10.2), QPointF(14.2, 11.2));
        // The body is filled without an outline, in the same ink.
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        p.drawRoundedRect(QRectF(8.6, 11.0, 6.8, 5.6), 1.0, 1.0);
    }
};

// The theme's error colour, for a light or a dark palette.
QColor errorColour(const QPalette &palette)
{
    // A window colour with lightness below 128 counts as a dark palette and picks the lighter of
    // the two colours.
    return palette.color(QPalette::Window).lightness() < 128 ? QColor(0xF2, 0xB8, 0xB5) : QColor(0xB3, 0x26, 0x1E);
}

QLabel *wrappedLabel(const QString &text, const char *name, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    // Plain text, so no text shown here is read as rich-text markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

LocalStorageFailureScreen::LocalStorageFailureScreen(LocalStorageFailure failure, ConfirmDialogs &dialogs,
                                                     LocalStorageFailureModel::Actions actions, QWidget *parent)
    : QWidget(parent), _model(new LocalStorageFailureModel(std::move(failure), dialogs, std::move(actions), this))
{
    setObjectName(QStringLiteral("localStorageFailureScreen"));

    // Parentless until it is added to the layout installed on page, which then adopts it.
    auto *content = new QWidget;
    content->setMaximumWidth(maxContentWidth);
    // Wrapped labels report their height at their narrowest; a floor on the
    // width keeps that height, and so the scrolling, sensible.
    content->setMinimumWidth(minContentWidth);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(16);

    auto *icon = new LockResetIcon(content);
    column->addWidget(icon, 0, Qt::AlignHCenter);

    auto *heading = wrappedLabel(_model->heading(), "failureHeading", content);
    QFont headline = heading->font();
    // 1.6 times the label's point size, e.g. 10 pt becomes 16 pt.
    headline.setPointSizeF(headline.pointSizeF() * 1.6);
    headline.setWeight(QFont::Normal);
    heading->setFont(headline);
    column->addWidget(heading);
    column->addWidget(wrappedLabel(_model->explanation(), "failureExplanation", content));

    _resetFailure = wrappedLabel(QString(), "resetFailureText", content);
    QPalette errorPalette = _resetFailure->palette();
    // The colour follows the screen's palette at construction only; a later palette change does
    // not update it.
    errorPalette.setColor(QPalette::WindowText, errorColour(palette()));
    _resetFailure->setPalette(errorPalette);
    column->addWidget(_resetFailure);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch();
    _retry = new QPushButton(QStringLiteral("Retry"), content);
    _retry->setObjectName(QStringLiteral("retryButton"));
    // Outlined, beside the filled reset action.
    _retry->setFlat(true);
    _retry->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid palette(mid); border-radius: 6px; "
                                         "padding: 8px 20px; }"));
    buttons->addWidget(_retry);
    _reset = new QPushButton(QStringLiteral("Reset local copy"), content);
    _reset->setObjectName(QStringLiteral("resetButton"));
    _reset->setDefault(true);
    _reset->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 6px; padding: 8px 20px; "
                                         "background: palette(highlight); color: palette(highlighted-text); }"
                                         "QPushButton:disabled { background: palette(mid); }"));
    // Decided once, since the model's failure never changes after construction.
    _reset->setVisible(_model->offersReset());
    buttons->addWidget(_reset);
    buttons->addStretch();
    column->addLayout(buttons);

    _busy = new QProgressBar(content);
    _busy->setObjectName(QStringLiteral("busyIndicator"));
    // A range of 0 to 0 makes the bar indeterminate, a busy animation with no progress value.
    _busy->setRange(0, 0);
    _busy->setTextVisible(false);
    _busy->setMaximumHeight(6);
    column->addWidget(_busy);

    // Centred both ways while it fits, scrollable (vertically; the text
    // wraps) when it does not. The content takes the width up to its maximum
    // before the margins beside it grow.
    auto *page = new QWidget;
    auto *across = new QHBoxLayout;
    across->addStretch(1);
    // A stretch of 1000 against 1 on each side gives the content nearly all spare width up to its
    // 520-pixel maximum; past that, the sides take the rest.
    across->addWidget(content, 1000);
    across->addStretch(1);
    auto *down = new QVBoxLayout(page);
    down->setContentsMargins(0, 0, 0, 0);
    down->addStretch(1);
    down->addLayout(across);
    down->addStretch(1);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A resizable widget makes page fill the viewport, so the stretches can centre the content; a
    // vertical scroll bar appears when the content is taller.
    scroll->setWidgetResizable(true);
    scroll->setWidget(page);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    // retry takes no arguments, so clicked's checked flag is dropped.
    connect(_retry, &QPushButton::clicked, _model, &LocalStorageFailureModel::retry);
    // The task runs on after the click handler returns; the screen is passed so the question opens
    // over its window.
    connect(_reset, &QPushButton::clicked, this, [this] { async::spawn(_model->reset(this)); });
    connect(_model, &LocalStorageFailureModel::changed, this, &LocalStorageFailureScreen::refresh);
    refresh();
}

void LocalStorageFailureScreen::refresh()
{
    const bool busy = _model->busy();
    _retry->setEnabled(!busy);
    _reset->setEnabled(!busy);
    _busy->setVisible(busy);
    // When there is no reset failure the label gets an empty text and is hidden on the next line.
    _resetFailure->setText(_model->resetFailure().value_or(QString()));
    _resetFailure->setVisible(_model->resetFailure().has_value());
}

} // namespace veltrano
