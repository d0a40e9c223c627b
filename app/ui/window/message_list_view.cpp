/*
 * Paints the message rows and turns pointer and key input on the list into signals.
 * MessageRowGeometry::of places the check box, star, remove and footer-button rects, and both the
 * delegate's paint and the view's clickAt and toolTipAt use it, so what is drawn and what is hit
 * always agree. The delegate reads every row from the model through RowRole and caches icons per
 * glyph and colour, and preview line breaks per row. The view times each press, arms a pull when
 * the press starts at the top, and on release either ends the pull or calls clickAt. Its bottom
 * room stretches the scroll range past the last row.
 */
#include "ui/window/message_list_view.h"

#include "ui/outside_text.h"
#include "ui/window/window_icons.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <QToolTip>

namespace veltrano::ui {

namespace {

constexpr int kPad = 12;
constexpr int kIcon = 20;
const QColor kAmber(0xF5, 0xA6, 0x23);

const MessageRow *rowAt(const QModelIndex &index)
{
    // Returns null when the index has no RowRole value, as happens for the footer row.
    return index.data(MessageListModel::RowRole).value<const MessageRow *>();
}

} // namespace

MessageRowGeometry MessageRowGeometry::of(const QRect &row, const MessageListContents &contents, bool footer)
{
    // A default QRect is invalid, so any part that is not placed here reads as absent to isValid
    // in paint, clickAt and toolTipAt.
    MessageRowGeometry g;
    if (footer) {
        if (contents.footer == ListFooter::loadOlder)
            g.footerButton = QRect(row.center().x() - 90, row.top() + 10, 180, row.height() - 20);
        return g;
    }
    if (contents.selectionMode)
        g.check = QRect(row.left() + kPad, row.top() + 8, kIcon, kIcon);
    const int right = row.right() - kPad;
    // The +1 makes the star's right edge land on row.right() - kPad. In a row from x 0 to 399, the
    // star spans 368 to 387 and the remove button spans 342 to 361.
    g.star = QRect(right - kIcon + 1, row.top() + 32, kIcon, kIcon);
    if (contents.trashPath)
        g.remove = QRect(g.star.left() - kIcon - 6, row.top() + 32, kIcon, kIcon);
    return g;
}

MessageListDelegate::MessageListDelegate(const MessageListModel &model, QObject *parent)
    : QStyledItemDelegate(parent), _model(model)
{
    // These colours apply until setColors replaces them.
    _colors = {QColor(0x1A, 0x73, 0xE8), QColor(0xD3, 0xE3, 0xFD), QColor(Qt::white), QColor(0x1F, 0x1F, 0x1F),
               QColor(0x5F, 0x63, 0x68), QColor(0xC4, 0xC7, 0xC5)};
}

const QIcon &MessageListDelegate::icon(Glyph glyph, const QColor &color) const
{
    // One icon per glyph and colour for the life of the list: drawing a
    // glyph, and deriving its disabled form, per row and paint would cost
    // more than the rest of the row.
    const std::pair<int, QRgb> key(int(glyph), color.rgba());
    auto found = _icons.constFind(key);
    if (found == _icons.constEnd())
        found = _icons.insert(key, glyphIcon(glyph, color, kIcon));
    return *found;
}

const MessageRow::PreviewLines &MessageListDelegate::previewLines(const MessageRow &row, const QFont &font, int width)
{
    // The cache lives in the row's mutable field, so it goes away with the row. Rows built by
    // contentsOf start at width -1, which makes their first paint always lay out.
    MessageRow::PreviewLines &lines = row.previewLines;
    const QString key = font.key();
    if (lines.width == width && lines.font == key)
        return lines;
    // Two lines: the first wrapped at a word, the rest elided.
    const QString &text = row.preview;
    QTextLayout layout(text, font);
    layout.beginLayout();
    QTextLine first = layout.createLine();
    first.setLineWidth(width);
    // An empty preview yields no valid line, so the cut falls at the text's end and the second
    // line stays empty. For example, if "Meeting moved to" fits the width, it becomes the first
    // line and the rest is elided into the second.
    const int cut = first.isValid() ? first.textStart() + first.textLength() : int(text.size());
    layout.endLayout();
    lines = {.width = width,
             .font = key,
             .first = text.left(cut),
             .second = cut < text.size() ? QFontMetrics(font).elidedText(text.mid(cut), Qt::ElideRight, width)
                                         : QString()};
    return lines;
}

// A row asks for no width: the view draws every row as wide as its viewport.
// A hint as wide as the bounds the rows were laid out in would become the
// list's content width and stay so until the next layout, which a change of
// width alone does not bring: rows laid out in the full-width narrow list
// would run past the wide layout's column, under a sideways scroll bar.
QSize MessageListDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    // Only the height matters here: 56 for the footer, 60 when the contents are compact, and 96
    // otherwise. Compactness is read from the model, not from the row.
    if (index.data(MessageListModel::FooterRole).toBool())
        return {0, kFooterHeight};
    return {0, _model.contents().compact ? kCompactRowHeight : kRowHeight};
}

void MessageListDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const MessageListContents &contents = _model.contents();
    const QRect r = option.rect;
    // Every exit path below calls restore, so the pen, brush and font set for one row do not carry
    // over to the next.
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    QFont base = option.font;
    if (index.data(MessageListModel::FooterRole).toBool()) {
        const MessageRowGeometry g = MessageRowGeometry::of(r, contents, true);
        p->setFont(base);
        if (contents.footer == ListFooter::loadOlder) {
            p->setPen(QPen(contents.busy ? _colors.outline : _colors.primary, 1));
            p->drawRoundedRect(g.footerButton, 16, 16);
            p->setPen(contents.busy ? _colors.muted : _colors.primary);
            p->drawText(g.footerButton, Qt::AlignCenter, listFooterText(contents.footer));
        } else {
            p->setPen(_colors.muted);
            p->drawText(r.adjusted(kPad, 0, -kPad, 0), Qt::AlignCenter | Qt::TextWordWrap,
                        listFooterText(contents.footer));
        }
        p->restore();
        return;
    }
    const MessageRow *row = rowAt(index);
    if (!row) {
        p->restore();
        return;
    }
    const MailItem &item = row->item;
    // A marked row is filled with the primary container colour at 45 per cent. Over a background
    // picture, unmarked rows get the surface colour at 72 per cent, so the picture shows through
    // partly.
    if (row->marked) {
        QColor fill = _colors.primaryContainer;
        fill.setAlphaF(0.45);
        p->fillRect(r, fill);
    } else if (contents.picture) {
        QColor fill = _colors.surface;
        fill.setAlphaF(0.72);
        p->fillRect(r, fill);
    }
    p->setPen(QPen(_colors.outline, 1));
    p->drawLine(r.bottomLeft(), r.bottomRight());

    const MessageRowGeometry g = MessageRowGeometry::of(r, contents, false);
    int left = r.left() + kPad;
    if (contents.selectionMode) {
        p->setPen(QPen(_colors.muted, 1.5));
        p->drawRoundedRect(g.check.adjusted(2, 2, -2, -2), 3, 3);
        if (row->checked) {
            p->setPen(QPen(_colors.primary, 2));
            // The tick is drawn as three points: left middle, just left of the bottom centre, and
            // top right, all inside the check rect.
            p->drawPolyline(QPolygonF({QPointF(g.check.left() + 5, g.check.center().y()),
                                       QPointF(g.check.center().x() - 1, g.check.bottom() - 5),
                                       QPointF(g.check.right() - 4, g.check.top() + 5)}));
        }
        left = g.check.right() + 8;
    }
    // An unread message gets a 4 px dot, and its texts start 14 px further right.
    if (!item.read()) {
        p->setPen(Qt::NoPen);
        p->setBrush(_colors.primary);
        p->drawEllipse(QPointF(left + 4, r.top() + 18), 4, 4);
        p->setBrush(Qt::NoBrush);
        left += 14;
    }

    // Top line: correspondent, date.
    QFont dateFont = base;
    dateFont.setPointSizeF(base.pointSizeF() * 0.85);
    const QFontMetrics dateMetrics(dateFont);
    const int dateWidth = dateMetrics.horizontalAdvance(row->date);
    QFont name = base;
    name.setWeight(item.read() ? QFont::Medium : QFont::Bold);
    // The correspondent's width leaves room for the date plus an 8 px gap. For example, with left
    // at 26, row.right() at 399 and a date 40 px wide, the width is 399 - 12 - 40 - 8 - 26 = 313.
    const QRect topLine(left, r.top() + 8, r.right() - kPad - dateWidth - 8 - left, 20);
    p->setFont(name);
    p->setPen(_colors.text);
    p->drawText(topLine, Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(name).elidedText(row->correspondent, Qt::ElideRight, topLine.width()));
    p->setFont(dateFont);
    p->setPen(_colors.muted);
    p->drawText(QRect(r.right() - kPad - dateWidth, r.top() + 8, dateWidth, 20), Qt::AlignRight | Qt::AlignVCenter,
                row->date);

    // Second line: subject and the two row buttons.
    QFont subject = base;
    subject.setWeight(item.read() ? QFont::Normal : QFont::DemiBold);
    // The subject ends 8 px before the leftmost button: remove when there is one, otherwise the
    // star.
    const int buttonsLeft = (g.remove.isValid() ? g.remove.left() : g.star.left()) - 8;
    const QRect subjectLine(left, r.top() + 32, buttonsLeft - left, 20);
    p->setFont(subject);
    p->setPen(_colors.text);
    p->drawText(subjectLine, Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(subject).elidedText(row->subject, Qt::ElideRight, subjectLine.width()));
    // The buttons look disabled exactly when clickAt ignores them, that is while busy or in
    // selection mode.
    const bool buttonsEnabled = !contents.busy && !contents.selectionMode;
    const QIcon::Mode mode = buttonsEnabled ? QIcon::Normal : QIcon::Disabled;
    icon(item.starred() ? Glyph::starFilled : Glyph::star, item.starred() ? kAmber : _colors.muted)
        .paint(p, g.star, Qt::AlignCenter, mode);
    if (g.remove.isValid()) {
        // Only a row whose remove rect is valid reaches this point, and that rect exists only when
        // trashPath is set.
        const bool inTrash = item.folder() == *contents.trashPath;
        icon(inTrash ? Glyph::deleteForever : Glyph::trash, _colors.muted).paint(p, g.remove, Qt::AlignCenter, mode);
    }

    // Compact rows are 60 px high and end before the preview's top at 56 px plus a line, so
    // compact rows draw no preview.
    if (!contents.compact) {
        QFont small = base;
        small.setPointSizeF(base.pointSizeF() * 0.9);
        p->setFont(small);
        p->setPen(_colors.muted);
        const QRect previewRect(left, r.top() + 56, r.right() - kPad - left, r.bottom() - 6 - (r.top() + 56));
        const QFontMetrics metrics(small);
        const MessageRow::PreviewLines &lines = previewLines(*row, small, previewRect.width());
        p->drawText(QRect(previewRect.left(), previewRect.top(), previewRect.width(), metrics.height()),
                    Qt::AlignLeft, lines.first);
        if (!lines.second.isEmpty())
            p->drawText(QRect(previewRect.left(), previewRect.top() + metrics.height(), previewRect.width(),
                              metrics.height()),
                        Qt::AlignLeft, lines.second);
    }
    p->restore();
}

MessageListView::MessageListView(MessageListModel &model, QWidget *parent)
    : QListView(parent), _model(model), _delegate(new MessageListDelegate(model, this))
{
    setObjectName(QStringLiteral("messageList"));
    setAccessibleName(QStringLiteral("Messages"));
    setModel(&model);
    setItemDelegate(_delegate);
    // Rows are painted, not built: only their fixed heights are laid out.
    setUniformItemSizes(false);
    // Rows are marked through the model's row flags, not through the view's selection, so the
    // view's own selection is switched off.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The view sets the range on every layout, resize and change of rows;
    // the room is added to each.
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, &MessageListView::reachBottomRoom);
}

void MessageListView::setBottomRoom(int pixels)
{
    // Negative values are clamped to zero, so no room at all is the lowest setting.
    pixels = std::max(0, pixels);
    if (pixels == _bottomRoom)
        return;
    _bottomRoom = pixels;
    // updateGeometries recomputes the range from the rows. reachBottomRoom is also called
    // directly, so the room is applied even when no rangeChanged signal follows.
    updateGeometries();
    reachBottomRoom();
}

void MessageListView::reachBottomRoom()
{
    // The room is scrolled to like a last row, not kept as a band under the
    // viewport: a band would end the list above its foot while more rows
    // follow, and cut the row scrolling through it. Setting the range
    // signals again, with nothing left to change.
    if (_bottomRoom <= 0 || model()->rowCount() == 0)
        return;
    QScrollBar *bar = verticalScrollBar();
    // For example, with content 960 px high, 80 px of room and a 600 px viewport, the wanted
    // maximum is 440. The range is only ever raised here, never lowered.
    const int wanted = std::max(0, contentsSize().height() + _bottomRoom - viewport()->height());
    if (bar->maximum() < wanted)
        bar->setRange(0, wanted);
}

QString MessageListView::toolTipAt(const QPoint &point) const
{
    const QModelIndex index = indexAt(point);
    // The footer has no tooltip, not even over its button.
    if (!index.isValid() || index.data(MessageListModel::FooterRole).toBool())
        return {};
    const MessageRow *row = rowAt(index);
    const MessageRowGeometry g = MessageRowGeometry::of(visualRect(index), _model.contents(), false);
    // Parts are tested in the same order as clickAt: star, then remove, then check box.
    if (g.star.contains(point))
        return row->item.starred() ? QStringLiteral("Remove star") : QStringLiteral("Star message");
    if (g.remove.isValid() && g.remove.contains(point))
        return row->item.folder() == *_model.contents().trashPath ? QStringLiteral("Delete permanently")
                                                                  : QStringLiteral("Move to Trash");
    if (g.check.isValid() && g.check.contains(point))
        return QStringLiteral("Select ") + isolatedText(row->subject);
    return {};
}

void MessageListView::clickAt(const QPoint &point, bool longPress)
{
    const QModelIndex index = indexAt(point);
    if (!index.isValid())
        return;
    const MessageListContents &contents = _model.contents();
    // While busy, every click is dropped, including one on the load-older button.
    if (contents.busy)
        return;
    if (index.data(MessageListModel::FooterRole).toBool()) {
        const MessageRowGeometry g = MessageRowGeometry::of(visualRect(index), contents, true);
        if (g.footerButton.isValid() && g.footerButton.contains(point))
            Q_EMIT loadOlderRequested();
        return;
    }
    // The item is copied, so it stays valid even if a slot connected to a signal below replaces
    // the model's rows during the emit.
    const MailItem item = rowAt(index)->item;
    const MessageRowGeometry g = MessageRowGeometry::of(visualRect(index), contents, false);
    // The star and remove buttons act only on a plain tap outside selection mode. A long press on
    // the star therefore toggles the row's selection and does not star it.
    if (!contents.selectionMode && !longPress) {
        if (g.star.contains(point)) {
            Q_EMIT starRequested(item);
            return;
        }
        if (g.remove.isValid() && g.remove.contains(point)) {
            Q_EMIT removeRequested(item, item.folder() == *contents.trashPath);
            return;
        }
    }
    if (longPress || contents.selectionMode)
        Q_EMIT selectionToggled(item);
    else
        Q_EMIT openRequested(item);
}

void MessageListView::mousePressEvent(QMouseEvent *event)
{
    _pressed.start();
    _pulling = false;
    _pullFrom.reset();
    // A pull is armed only when the list is scrolled to its very top; pressing lower in a scrolled
    // list never pulls.
    if (verticalScrollBar()->value() == 0)
        _pullFrom = int(event->position().y());
    QListView::mousePressEvent(event);
}

void MessageListView::mouseMoveEvent(QMouseEvent *event)
{
    QListView::mouseMoveEvent(event);
    // Once _pulling is set, the same press cannot emit pulled again.
    if (_pullFrom && !_pulling && (event->buttons() & Qt::LeftButton) &&
        event->position().y() - *_pullFrom >= 80) {
        _pulling = true;
        Q_EMIT pulled();
    }
}

void MessageListView::mouseReleaseEvent(QMouseEvent *event)
{
    QListView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    // Only a left-button release clears the pull origin and can count as a tap.
    _pullFrom.reset();
    if (_pulling)
        return; // the pull was the gesture, not a tap
    // A press held 500 ms or longer counts as a long press. The timer is then invalidated, so a
    // later release with no press reads as a short tap.
    const bool longPress = _pressed.isValid() && _pressed.elapsed() >= 500;
    _pressed.invalidate();
    clickAt(event->position().toPoint(), longPress);
}

void MessageListView::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    const MessageListContents &contents = _model.contents();
    // Up or Down with any modifier other than the keypad flag, and every key in selection mode,
    // falls through to the list's usual handling.
    if ((key != Qt::Key_Up && key != Qt::Key_Down) || (event->modifiers() & ~Qt::KeypadModifier) ||
        contents.selectionMode) {
        QListView::keyPressEvent(event);
        return;
    }
    // The key is accepted even when nothing opens, so the base view does not scroll on Up or Down.
    event->accept();
    if (contents.busy || contents.rows.isEmpty())
        return;
    const auto marked = std::find_if(contents.rows.begin(), contents.rows.end(),
                                     [](const MessageRow &row) { return row.marked; });
    // With no marked row, both keys open row 0. With row 3 marked, Down opens row 4. With row 0
    // marked, Up gives -1, and nothing happens.
    qsizetype next = 0;
    if (marked != contents.rows.end()) {
        next = (marked - contents.rows.begin()) + (key == Qt::Key_Down ? 1 : -1);
        if (next < 0 || next >= contents.rows.size())
            return;
    }
    scrollTo(_model.index(int(next)));
    Q_EMIT openRequested(contents.rows.at(next).item);
}

bool MessageListView::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const QString tip = toolTipAt(help->pos());
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), outsideToolTip(tip), viewport());
        // Returning true keeps the base view from showing item tooltips of its own.
        return true;
    }
    return QListView::viewportEvent(event);
}

} // namespace veltrano::ui
