#pragma once
// The application's widget style: Fusion, which draws every control from
// the palette, with the edge of a check box's box and a radio button's ring
// drawn in the theme's outline colour. Fusion draws that edge in a shade
// darker than the window colour, which on a dark page leaves an unchecked
// box a black square on near-black, and on a light page a faint grey one.

#include <QProxyStyle>

namespace veltrano {

class WindowStyle : public QProxyStyle {
    Q_OBJECT

public:
    WindowStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
};

} // namespace veltrano
