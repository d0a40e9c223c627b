#pragma once
// The bar above the message list while selection mode is on: a close button
// and the count of selected shown messages, then one button per batch
// action (icon above label) and a "More" menu. Which buttons show, their
// labels and the menu's entries are decided each time it is redrawn.
//
// Object names: "selectionBar", "cancelSelection", "selectedCount",
// "selectionArchive", "selectionTrash", "selectionRead", "selectionSpam",
// "selectionMore"; the menu's actions are named by their values
// ("selectAll", "archive", "trash", "read", "spam", "star", "unstar",
// "move").

#include <QWidget>

class QLabel;
class QMenu;
class QToolButton;

namespace veltrano {
class MailWindowState;
}

namespace veltrano::ui {

class SelectionToolbar : public QWidget {
    Q_OBJECT

public:
    explicit SelectionToolbar(MailWindowState &state, QWidget *parent = nullptr);

    void refresh();
    QMenu &menu() const { return *_menu; }

private:
    QToolButton *action(const QString &name);
    void buildMenu(bool anyUnread, bool selected);

    MailWindowState &_state;
    QToolButton *_close;
    QLabel *_count;
    QToolButton *_archive;
    QToolButton *_trash;
    QToolButton *_read;
    QToolButton *_spam;
    QToolButton *_more;
    QMenu *_menu;
};

} // namespace veltrano::ui
