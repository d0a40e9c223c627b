#pragma once
// The list column of the mail window: the search box, the filter chips (or
// the selection bar), and the message list, its empty state or the drafts.
//
// Object names: "listColumn", "searchBox" with the actions "clearSearch"
// and "searchOnline", "chipAll", "chipUnread", "chipStarred",
// "selectButton", "loadedCount", "selectionBar" (selection_toolbar.h),
// "messageList",
// "listEmpty", "draftList".

#include "domain/draft.h"
#include "ui/window/message_list_model.h"
#include "ui/window/window_doors.h"

#include <QColor>
#include <QList>
#include <QWidget>

class QAction;
class QLineEdit;
class QListWidget;
class QPushButton;
class QLabel;
class QStackedWidget;
class QToolButton;

namespace veltrano {
class MailWindowState;
struct WindowTheme;
}

namespace veltrano::ui {

class EmptyPlaceholder;
class MessageListView;
class SelectionToolbar;

class ListColumn : public QWidget {
    Q_OBJECT

public:
    ListColumn(MailWindowState &state, const WindowDoors &doors, QWidget *parent = nullptr);

    void refresh(const WindowTheme &theme, bool narrow);
    QLineEdit &searchBox() const { return *_search; }
    MessageListView &list() const { return *_list; }
    MessageListModel &model() { return _model; }
    SelectionToolbar &selectionToolbar() const { return *_selectionBar; }

private:
    void buildChips();
    void showDrafts(const QList<Draft> &shown, const QColor &muted, bool canDelete);

    MailWindowState &_state;
    const WindowDoors &_doors;
    MessageListModel _model;
    // The folder the list last showed: another folder's list starts at the
    // top, not at the scroll position of the one before.
    QString _shownFolder;
    QLineEdit *_search;
    QAction *_clear;
    QAction *_online;
    QWidget *_chips;
    QPushButton *_all;
    QPushButton *_unread;
    QPushButton *_starred;
    // The style sheet the chips were last given.
    QString _chipStyle;
    QToolButton *_select;
    QLabel *_count;
    SelectionToolbar *_selectionBar;
    QStackedWidget *_stack;
    MessageListView *_list;
    EmptyPlaceholder *_empty;
    QListWidget *_drafts;
    EmptyPlaceholder *_draftsEmpty;
    // What the drafts list was last built from.
    QList<Draft> _shownDrafts;
    QColor _shownDraftsColour;
    bool _narrow = false;
};

} // namespace veltrano::ui
