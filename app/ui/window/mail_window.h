#pragma once
// The main window's content over the workspace state: the wide layout (from
// 1,000 logical pixels: sidebar, header, list column, reading pane) and the
// narrow layout (app bar, drawer, list or reading pane, floating New
// message button), swapped on resize without losing state, inside a page
// stack on which full-page screens are pushed. Redrawn from the state on
// every change; it keeps only the search box's text and focus.
//
// Object names: "mailWindow", "pageStack", "workspacePage", "header",
// "folderTitle", "accountLabel", "emptyTrashButton", "sortButton",
// "appBar", "backButton", "drawerButton", "appBarTitle", "drawer",
// "errorBanner", "errorText", "dismissError", "busyBar", "statusLine",
// "readingPane", "listColumn", "newMessageButton".

#include "ui/window/window_doors.h"

#include <QColor>
#include <QPixmap>
#include <QWidget>

#include <optional>

class QFrame;
class QLabel;
class QProgressBar;
class QStackedWidget;
class QToolButton;

namespace veltrano {
class MailWindowState;
namespace content {
class WebLinkLauncher;
}
} // namespace veltrano

namespace veltrano::ui {

class ListColumn;
class PictureFetcher;
class ReadingPane;
class Sidebar;
class WindowShortcuts;

class MailWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWideFrom = 1000;
    static constexpr int kListWidth = 340;
    static constexpr int kHeaderHeight = 82;
    // The narrowest window: the narrow layout fits it. The wide layout's
    // columns must not hold the window at their own minimum, or it could
    // never be made narrow enough to switch.
    static constexpr int kNarrowest = 320;

    MailWindow(MailWindowState &state, WindowDoors doors, const content::WebLinkLauncher &launcher,
               PictureFetcher &fetcher, QWidget *parent = nullptr);
    ~MailWindow() override;

    bool wide() const { return _wide; }
    // The workspace page is on screen with no page, dialog or menu above it.
    bool isTopMost() const;
    // A page, a modal dialog or sheet, a menu or another of the program's
    // windows is above the workspace page. A minimised or hidden window is
    // not covered: the mail refresh goes on there.
    bool isCovered() const;
    void pushPage(QWidget *page);
    void popPage();

    MailWindowState &state() const { return _state; }
    const WindowDoors &doors() const { return _doors; }
    ListColumn &listColumn() const { return *_list; }
    ReadingPane &readingPane() const { return *_reader; }
    void redraw();
    // The narrow layout's drawer: Escape and a press beside it close it, as
    // does each of its entries.
    bool drawerOpen() const;
    void openDrawer(bool open);

protected:
    void resizeEvent(QResizeEvent *event) override;
    // The palette's picture covering the window, under the body tinted with
    // the page background.
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *buildHeader();
    QWidget *buildAppBar();
    QToolButton *sortButton(QWidget *parent);
    void placeFloating();

    MailWindowState &_state;
    WindowDoors _doors;
    QStackedWidget *_pages;
    QWidget *_page;
    Sidebar *_sidebar;
    QWidget *_drawer;
    Sidebar *_drawerSidebar;
    QWidget *_header;
    QLabel *_folderTitle;
    QLabel *_accountLabel;
    QToolButton *_emptyTrash;
    QToolButton *_sort;
    QWidget *_appBar;
    QToolButton *_back;
    QToolButton *_drawerButton;
    QLabel *_appBarTitle;
    QToolButton *_appBarTrash;
    QToolButton *_appBarSort;
    QFrame *_banner;
    QLabel *_bannerText;
    QProgressBar *_busyBar;
    ListColumn *_list;
    QFrame *_divider;
    ReadingPane *_reader;
    QLabel *_status;
    QToolButton *_newMessage;
    WindowShortcuts *_shortcuts;
    bool _wide = true;
    std::optional<QString> _picture; // the palette's background picture
    QColor _bodyFill;
    QPixmap _pictureDrawn;    // _picture at _pictureDrawnFor's size
    QString _pictureDrawnFor; // path and size of _pictureDrawn
};

} // namespace veltrano::ui
