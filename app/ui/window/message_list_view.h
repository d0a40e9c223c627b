#pragma once
// The message list on a virtualised view: the delegate paints each row from
// the model (nothing per row is a widget), and the view turns clicks into
// the row's actions. A long press (half a second) toggles the row's
// selection; a drag of 80 px down from the top of the list pulls.
//
// Object name: "messageList".

#include "ui/window/message_list_model.h"
#include "ui/window/window_icons.h"

#include <QElapsedTimer>
#include <QHash>
#include <QIcon>
#include <QListView>
#include <QStyledItemDelegate>

#include <optional>

namespace veltrano::ui {

// Where the parts of a row lie, for painting and for clicks.
struct MessageRowGeometry {
    QRect check;  // selection mode only
    QRect star;
    QRect remove; // only with a Trash folder
    QRect footerButton;

    static MessageRowGeometry of(const QRect &row, const MessageListContents &contents, bool footer);
};

class MessageListDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int kRowHeight = 96;
    static constexpr int kCompactRowHeight = 60;
    static constexpr int kFooterHeight = 56;

    MessageListDelegate(const MessageListModel &model, QObject *parent = nullptr);

    // Colours: primary, primary container, surface, on-surface, muted text,
    // amber for stars, error for nothing yet.
    struct Colors {
        QColor primary, primaryContainer, surface, text, muted, outline;
    };
    void setColors(const Colors &colors) { _colors = colors; }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    const QIcon &icon(Glyph glyph, const QColor &color) const;
    static const MessageRow::PreviewLines &previewLines(const MessageRow &row, const QFont &font, int width);

    const MessageListModel &_model;
    Colors _colors;
    mutable QHash<std::pair<int, QRgb>, QIcon> _icons;
};

class MessageListView : public QListView {
    Q_OBJECT

public:
    explicit MessageListView(MessageListModel &model, QWidget *parent = nullptr);

    MessageListDelegate &delegate() const { return *_delegate; }
    // Blank room after the last row, in pixels, so that a button floating
    // over the list's foot (the narrow window's New message) covers none of
    // it once the list is scrolled to its end. Rows above the end run to
    // the list's foot.
    void setBottomRoom(int pixels);
    int bottomRoom() const { return _bottomRoom; }
    // The tooltip of the part under `point` (viewport coordinates).
    QString toolTipAt(const QPoint &point) const;
    // Acts as a click at `point` (viewport coordinates); `longPress` as a
    // press held half a second.
    void clickAt(const QPoint &point, bool longPress = false);

Q_SIGNALS:
    void openRequested(MailItem item);
    void selectionToggled(MailItem item);
    void starRequested(MailItem item);
    void removeRequested(MailItem item, bool permanently);
    void loadOlderRequested();
    // Dragged down by 80 px from the top of the list.
    void pulled();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    // Up and Down open the message above or below the open one (the first
    // one when none is open), as a click on its row would, and keep it in
    // view; other keys scroll the list as usual.
    void keyPressEvent(QKeyEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    MessageListModel &_model;
    MessageListDelegate *_delegate;
    QElapsedTimer _pressed;
    std::optional<int> _pullFrom; // press height when the list was at its top
    bool _pulling = false;        // this press has pulled already
    int _bottomRoom = 0;
    // Lets the scroll range reach the bottom room past the last row.
    void reachBottomRoom();
};

} // namespace veltrano::ui
