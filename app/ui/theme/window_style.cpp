#include "ui/theme/window_style.h"

#include <QPainter>
#include <QStyleOption>

namespace veltrano {

WindowStyle::WindowStyle() : QProxyStyle(QStringLiteral("Fusion")) {}

void WindowStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                                const QWidget *widget) const
{
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    // Keyboard focus keeps the highlighted edge Fusion gives it.
    const bool focusShown = option->state.testFlag(State_HasFocus) && option->state.testFlag(State_KeyboardFocusChange);
    const bool box = element == PE_IndicatorCheckBox;
    if ((!box && element != PE_IndicatorRadioButton) || focusShown)
        return;
    // The palette's Dark role is the scheme's outline, which stands out from
    // the page in both modes; faded like the rest of a disabled control.
    QColor edge = option->palette.color(QPalette::Active, QPalette::Dark);
    if (!option->state.testFlag(State_Enabled))
        edge.setAlphaF(0.38f);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(edge, 1.0));
    // The same one-pixel frame or ring Fusion draws, on the indicator's
    // outermost pixels.
    const QRectF outline = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
    if (box)
        painter->drawRect(outline);
    else
        painter->drawEllipse(outline);
    painter->restore();
}

} // namespace veltrano
