/*
 * Draws a landscape into an RGB image and returns it encoded as PNG. The drawing depends only on
 * variant and size, so the same pair gives the same picture.
 */
#include "demo_pictures.h"

#include <QBuffer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace veltrano::demo {

QByteArray landscapePng(int variant, QSize size)
{
    // The hue steps 47 degrees per variant: variant 3 gives 141, and the sky shades from that to
    // 171.
    const int hue = (variant * 47) % 360;
    QImage image(size, QImage::Format_RGB32);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        QLinearGradient sky(0, 0, 0, size.height());
        sky.setColorAt(0, QColor::fromHsv(hue, 90, 250));
        sky.setColorAt(1, QColor::fromHsv((hue + 30) % 360, 40, 255));
        painter.fillRect(image.rect(), sky);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromHsv(45, 200, 255));
        const int sun = size.height() / 5;
        // The sun takes one of five positions across the width: variant 3 at the default width of
        // 480 puts it at x = 480·5/8 = 300.
        painter.drawEllipse(QPoint(size.width() * (2 + variant % 5) / 8, size.height() / 3), sun, sun);
        for (int layer = 0; layer < 3; ++layer) {
            QPainterPath hill;
            // The three hill layers start at 55, 70 and 85 percent of the height, each painted
            // over the last and darker.
            const qreal base = size.height() * (0.55 + 0.15 * layer);
            hill.moveTo(0, size.height());
            hill.lineTo(0, base);
            for (int x = 0; x <= size.width(); x += size.width() / 8) {
                // Each point rises by 0 to 6 steps of a fortieth of the height, varying with x,
                // variant and layer.
                const qreal lift = ((x / 37 + variant * 3 + layer * 5) % 7) * size.height() / 40.0;
                hill.lineTo(x, base - lift);
            }
            hill.lineTo(size.width(), size.height());
            hill.closeSubpath();
            painter.setBrush(QColor::fromHsv((hue + 120 + layer * 10) % 360, 120 + layer * 40, 170 - layer * 40));
            painter.drawPath(hill);
        }
    }
    // The painter's block has closed by here, so all drawing is finished before the image is
    // encoded.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

} // namespace veltrano::demo
