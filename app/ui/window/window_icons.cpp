/*
 * Turns each Glyph into line art drawn with QPainter on a 24 × 24 grid and wraps it in a QIcon in
 * one of two ways. paint() saves the painter, maps the grid onto the target rectangle, sets a
 * round-capped pen in the given colour and lets draw() trace the glyph's strokes. glyphIcon()
 * renders once into a pixmap of a fixed colour. paletteGlyphIcon() instead hands QIcon an engine
 * that reads the palette colour on every paint, so its icon follows the palette without being
 * rebuilt.
 */
#include "ui/window/window_icons.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>

namespace veltrano::ui {

namespace {

// Draws on a 24 × 24 grid.
void draw(QPainter &p, Glyph glyph)
{
    // Glyphs that differ only by one extra mark share a case and add the mark when the glyph is
    // the variant. The pen is already set by paint(), so each case only strokes shapes in grid
    // units; only starFilled sets a brush.
    switch (glyph) {
    case Glyph::inbox:
    case Glyph::allInbox:
        p.drawRoundedRect(QRectF(4, 5, 16, 14), 2, 2);
        // The tray line runs along y 13 and dips to y 15 between x 10 and 14, forming the notch in
        // the box's lower half.
        p.drawPolyline(QPolygonF({{4, 13}, {9, 13}, {10, 15}, {14, 15}, {15, 13}, {20, 13}}));
        if (glyph == Glyph::allInbox)
            p.drawLine(QPointF(6, 3), QPointF(18, 3));
        break;
    case Glyph::send:
        // The plane's tail point (5, 12) is also where the fold line starts, so the two strokes
        // join.
        p.drawPolygon(QPolygonF({{3, 20}, {21, 12}, {3, 4}, {5, 12}}));
        p.drawLine(QPointF(5, 12), QPointF(13, 12));
        break;
    case Glyph::trash:
    case Glyph::deleteForever:
        p.drawRect(QRectF(6, 7, 12, 13));
        p.drawLine(QPointF(4, 7), QPointF(20, 7));
        p.drawLine(QPointF(10, 4), QPointF(14, 4));
        // The cross spans x 9 to 15 and y 11 to 17, inside the bin body (x 6 to 18, y 7 to 20).
        if (glyph == Glyph::deleteForever) {
            p.drawLine(QPointF(9, 11), QPointF(15, 17));
            p.drawLine(QPointF(15, 11), QPointF(9, 17));
        }
        break;
    case Glyph::archive:
        p.drawRect(QRectF(4, 4, 16, 4));
        p.drawRect(QRectF(5, 8, 14, 12));
        p.drawLine(QPointF(10, 12), QPointF(14, 12));
        break;
    case Glyph::draft:
        p.drawPolygon(QPolygonF({{6, 3}, {14, 3}, {18, 7}, {18, 21}, {6, 21}}));
        p.drawLine(QPointF(9, 12), QPointF(15, 12));
        p.drawLine(QPointF(9, 16), QPointF(15, 16));
        break;
    case Glyph::star:
    case Glyph::starFilled: {
        QPolygonF star;
        // Ten points alternate between outer radius 9 and inner radius 4, starting straight up at
        // -π/2 and stepping 36°: i = 0 gives (12, 3.5) and i = 1 gives about (14.35, 9.26). The
        // lowest points reach y ≈ 19.8.
        for (int i = 0; i < 10; ++i) {
            const double r = i % 2 ? 4.0 : 9.0;
            const double a = -M_PI / 2 + i * M_PI / 5;
            star << QPointF(12 + r * std::cos(a), 12.5 + r * std::sin(a));
        }
        if (glyph == Glyph::starFilled)
            p.setBrush(p.pen().color());
        p.drawPolygon(star);
        break;
    }
    case Glyph::report:
        p.drawPolygon(QPolygonF({{8, 3}, {16, 3}, {21, 8}, {21, 16}, {16, 21}, {8, 21}, {3, 16}, {3, 8}}));
        p.drawLine(QPointF(12, 7), QPointF(12, 13));
        // With the 1.8-wide round-capped pen, a point draws as a round dot, which is the
        // exclamation mark's dot.
        p.drawPoint(QPointF(12, 17));
        break;
    case Glyph::folder:
    case Glyph::createFolder:
        // The sloped edge from (9, 6) to (11, 8) forms the folder's tab; createFolder adds a plus
        // centred at (12, 14).
        p.drawPolygon(QPolygonF({{3, 6}, {9, 6}, {11, 8}, {21, 8}, {21, 19}, {3, 19}}));
        if (glyph == Glyph::createFolder) {
            p.drawLine(QPointF(12, 11), QPointF(12, 17));
            p.drawLine(QPointF(9, 14), QPointF(15, 14));
        }
        break;
    case Glyph::compose:
        p.drawLine(QPointF(5, 19), QPointF(17, 7));
        p.drawLine(QPointF(15, 5), QPointF(19, 9));
        p.drawLine(QPointF(4, 21), QPointF(20, 21));
        break;
    case Glyph::add:
        p.drawLine(QPointF(12, 5), QPointF(12, 19));
        p.drawLine(QPointF(5, 12), QPointF(19, 12));
        break;
    case Glyph::settings:
        p.drawEllipse(QPointF(12, 12), 3, 3);
        p.drawEllipse(QPointF(12, 12), 8, 8);
        break;
    case Glyph::info:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawLine(QPointF(12, 11), QPointF(12, 17));
        p.drawPoint(QPointF(12, 8));
        break;
    case Glyph::backup:
    case Glyph::refresh:
    case Glyph::sweep:
        // Arc angles are in sixteenths of a degree: the arc starts at 30° and sweeps 300°
        // anticlockwise, leaving a 60° gap on the right where the arrowhead sits. backup, refresh
        // and sweep draw the same picture.
        p.drawArc(QRectF(4, 4, 16, 16), 30 * 16, 300 * 16);
        p.drawPolyline(QPolygonF({{20, 4}, {20, 9}, {15, 9}}));
        break;
    case Glyph::syncLock:
        p.drawRect(QRectF(7, 11, 10, 9));
        // The shackle is the top half of an ellipse centred at y 10, so its ends stop just above
        // the lock body, which starts at y 11.
        p.drawArc(QRectF(8, 4, 8, 12), 0, 180 * 16);
        break;
    case Glyph::manageAccounts:
    case Glyph::addPerson:
        // manageAccounts and addPerson draw the same picture: a head, the top half of a shoulder
        // ellipse spanning y 14 to 20, and a plus at x 19.
        p.drawEllipse(QPointF(10, 8), 4, 4);
        p.drawArc(QRectF(3, 14, 14, 12), 0, 180 * 16);
        p.drawLine(QPointF(19, 9), QPointF(19, 15));
        p.drawLine(QPointF(16, 12), QPointF(22, 12));
        break;
    case Glyph::sort:
        p.drawLine(QPointF(4, 7), QPointF(20, 7));
        p.drawLine(QPointF(4, 12), QPointF(15, 12));
        p.drawLine(QPointF(4, 17), QPointF(10, 17));
        break;
    case Glyph::search:
        p.drawEllipse(QPointF(10, 10), 6, 6);
        // The handle starts at 14.5 rather than on the rim (10 + 6·0.707 ≈ 14.24), so it begins
        // just outside the circle.
        p.drawLine(QPointF(14.5, 14.5), QPointF(20, 20));
        break;
    case Glyph::close:
        p.drawLine(QPointF(6, 6), QPointF(18, 18));
        p.drawLine(QPointF(18, 6), QPointF(6, 18));
        break;
    case Glyph::back:
    case Glyph::previous:
        // back and previous share the chevron; only back adds the shaft.
        p.drawPolyline(QPolygonF({{14, 5}, {7, 12}, {14, 19}}));
        if (glyph == Glyph::back)
            p.drawLine(QPointF(7, 12), QPointF(20, 12));
        break;
    case Glyph::next:
        p.drawPolyline(QPolygonF({{10, 5}, {17, 12}, {10, 19}}));
        break;
    case Glyph::menu:
        for (int y : {6, 12, 18})
            p.drawLine(QPointF(4, y), QPointF(20, y));
        break;
    case Glyph::more:
        for (int x : {6, 12, 18})
            p.drawEllipse(QPointF(x, 12), 1.2, 1.2);
        break;
    case Glyph::reply:
    case Glyph::replyAll:
        p.drawPolyline(QPolygonF({{10, 6}, {4, 11}, {10, 16}}));
        // A negative span runs clockwise, here from the ellipse's top (12, 11) to its right end
        // (20, 17). Forward uses a positive span and so curves to the left end, mirroring reply.
        p.drawArc(QRectF(4, 11, 16, 12), 90 * 16, -90 * 16);
        if (glyph == Glyph::replyAll)
            p.drawPolyline(QPolygonF({{14, 6}, {8, 11}, {14, 16}}));
        break;
    case Glyph::forward:
        p.drawPolyline(QPolygonF({{14, 6}, {20, 11}, {14, 16}}));
        p.drawArc(QRectF(4, 11, 16, 12), 90 * 16, 90 * 16);
        break;
    case Glyph::mail:
    case Glyph::markRead:
    case Glyph::markUnread:
        p.drawRect(QRectF(3, 6, 18, 13));
        // The V from the top corners to (12, 13) is the envelope flap; markUnread adds a dot on
        // the top-right corner, while mail and markRead draw the same picture.
        p.drawPolyline(QPolygonF({{3, 6}, {12, 13}, {21, 6}}));
        if (glyph == Glyph::markUnread)
            p.drawEllipse(QPointF(19, 6), 3, 3);
        break;
    case Glyph::move:
        // Reuses the folder outline with a right-pointing chevron inside.
        p.drawPolygon(QPolygonF({{3, 6}, {9, 6}, {11, 8}, {21, 8}, {21, 19}, {3, 19}}));
        p.drawPolyline(QPolygonF({{12, 11}, {15, 14}, {12, 17}}));
        break;
    case Glyph::attachment:
        p.drawRoundedRect(QRectF(8, 3, 8, 18), 4, 4);
        p.drawLine(QPointF(12, 7), QPointF(12, 16));
        break;
    case Glyph::download:
        p.drawLine(QPointF(12, 4), QPointF(12, 16));
        p.drawPolyline(QPolygonF({{7, 11}, {12, 16}, {17, 11}}));
        p.drawLine(QPointF(5, 20), QPointF(19, 20));
        break;
    case Glyph::cloudOff:
        p.drawArc(QRectF(3, 8, 18, 12), 0, 180 * 16);
        p.drawLine(QPointF(3, 14), QPointF(21, 14));
        p.drawLine(QPointF(4, 4), QPointF(20, 20));
        break;
    case Glyph::forum:
        p.drawRoundedRect(QRectF(3, 4, 13, 10), 2, 2);
        p.drawRoundedRect(QRectF(8, 10, 13, 10), 2, 2);
        break;
    case Glyph::select:
        p.drawRect(QRectF(4, 4, 16, 16));
        p.drawPolyline(QPolygonF({{8, 12}, {11, 15}, {17, 9}}));
        break;
    case Glyph::check:
        p.drawPolyline(QPolygonF({{5, 12}, {10, 17}, {19, 7}}));
        break;
    }
}

// Maps the 24-unit grid onto rect. For a 20 × 20 rect the scale is 20/24 ≈ 0.83, so the 1.8-unit
// pen, which is scaled too, comes out about 1.5 pixels wide. save() and restore() return the
// caller's transform, pen and brush, including the brush that starFilled sets.
void paint(QPainter &p, Glyph glyph, const QColor &color, const QRectF &rect)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(rect.topLeft());
    p.scale(rect.width() / 24.0, rect.height() / 24.0);
    QPen pen(color, 1.8);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    draw(p, glyph);
    p.restore();
}

// Keeps the glyph and a colour role rather than a colour, so every paint resolves the current
// application palette.
class PaletteGlyphEngine : public QIconEngine {
public:
    PaletteGlyphEngine(Glyph glyph, QPalette::ColorRole role) : _glyph(glyph), _role(role) {}

    // The colour always comes from the Active group, and the icon state is ignored. Only Disabled
    // changes the result, fading the glyph to 38 % opacity.
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        QColor color = QApplication::palette().color(QPalette::Active, _role);
        if (mode == QIcon::Disabled)
            color.setAlphaF(0.38f);
        // Qualified because the member paint() hides the free function of the same name.
        ui::paint(*painter, _glyph, color, rect);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    // The pixmap has size × scale device pixels and device pixel ratio scale, so the painter still
    // works in logical units. For example, size 20 at scale 2 gives a 40 × 40 pixmap that the
    // glyph covers through a logical 20 × 20 rect. The transparent fill is needed because a new
    // pixmap's contents are undefined.
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        QPixmap pixmap(size * scale);
        pixmap.setDevicePixelRatio(scale);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        // This calls the engine's own paint(), so pixmaps fade and follow the palette just as
        // direct painting does.
        paint(&p, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }

    // QIcon copies its engine when it detaches, and a copy needs only the glyph and the role.
    QIconEngine *clone() const override { return new PaletteGlyphEngine(_glyph, _role); }

private:
    Glyph _glyph;
    QPalette::ColorRole _role;
};

} // namespace

// The colour is baked in once. The pixmap is always drawn at twice the size with device pixel
// ratio 2, so the default size of 20 gives a 40 × 40 bitmap that stays sharp on 2× screens.
QIcon glyphIcon(Glyph glyph, const QColor &color, int size)
{
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    paint(p, glyph, color, QRectF(0, 0, size, size));
    // Painting must end before the pixmap is copied into the icon.
    p.end();
    return QIcon(pixmap);
}

QIcon paletteGlyphIcon(Glyph glyph, QPalette::ColorRole role)
{
    // QIcon takes ownership of the engine.
    return QIcon(new PaletteGlyphEngine(glyph, role));
}

} // namespace veltrano::ui
