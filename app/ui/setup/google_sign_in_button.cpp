/*
 * Draws a fixed-size push button by hand. The constructor pins its size, cursor and accessible
 * name, and paintEvent replaces the style's drawing with a pill: a fill that darkens while
 * pressed, a thicker focus-coloured border while focused, and the label centred in medium weight.
 */
#include "ui/setup/google_sign_in_button.h"

#include <QPainter>
#include <QPainterPath>

namespace veltrano::setup {

namespace {

const QColor kFill(0xFF, 0xFF, 0xFF);
const QColor kPressedFill(0xF1, 0xF3, 0xF4);
const QColor kBorder(0x74, 0x77, 0x75);
const QColor kLabel(0x1F, 0x1F, 0x1F);
const QColor kFocus(0x1A, 0x73, 0xE8);

} // namespace

GoogleSignInButton::GoogleSignInButton(QWidget *parent) : QPushButton(QStringLiteral("Sign in with Google"), parent)
{
    setObjectName(QStringLiteral("google-sign-in"));
    // The accessible name is copied from the label once, here, so a later setText leaves it
    // unchanged.
    setAccessibleName(text());
    setFixedSize(kWidth, kHeight);
    setCursor(Qt::PointingHandCursor);
    setFlat(true);
}

void GoogleSignInButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Opacity is set before anything is painted, so fill, border and label all fade together while
    // disabled.
    if (!isEnabled())
        painter.setOpacity(kBusyOpacity);
    // Ends fully rounded: the radius is half the height.
    const QRectF pill = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = pill.height() / 2;
    QPainterPath outline;
    outline.addRoundedRect(pill, radius, radius);
    painter.fillPath(outline, isDown() ? kPressedFill : kFill);
    painter.setPen(QPen(hasFocus() ? kFocus : kBorder, hasFocus() ? 2 : 1));
    painter.drawPath(outline);
    QFont label = font();
    label.setWeight(QFont::Medium);
    painter.setFont(label);
    painter.setPen(kLabel);
    painter.drawText(rect(), Qt::AlignCenter, text());
}

} // namespace veltrano::setup
