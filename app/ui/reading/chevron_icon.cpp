/*
 * Draws a chevron as an open two-segment stroke in the given colour on an 18-unit grid. It is
 * painted once at ratio 1 and once at ratio 2, so the icon holds a sharp pixmap for ordinary
 * screens and for high-density ones.
 */
#include "ui/reading/chevron_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace veltrano::ui {

QIcon chevronIcon(ChevronDirection direction, const QColor &colour)
{
    QIcon icon;
    // At ratio 2.0 the backing store is 36 by 36 pixels but still 18 by 18 logical units, and the
    // device pixel ratio lets QIcon pick the matching pixmap.
    for (const qreal ratio : {1.0, 2.0}) {
        QPixmap pixmap(QSize(18, 18) * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(colour, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath path; // drawn on an 18-unit grid
        switch (direction) {
        case ChevronDirection::left:
            path.moveTo(11, 4.5);
            path.lineTo(6.5, 9);
            path.lineTo(11, 13.5);
            break;
        case ChevronDirection::right:
            path.moveTo(7, 4.5);
            path.lineTo(11.5, 9);
            path.lineTo(7, 13.5);
            break;
        case ChevronDirection::down:
            path.moveTo(4.5, 7);
            path.lineTo(9, 11.5);
            path.lineTo(13.5, 7);
            break;
        }
        painter.drawPath(path);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace veltrano::ui
