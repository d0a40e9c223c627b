/*
 * Assembles the mail window: a page stack whose bottom page holds the sidebar, header or app bar,
 * error banner, busy bar, list column, divider, reading pane and status line, with a drawer and a
 * floating new-message button laid over that page for narrow widths. Each change of WorkspaceState
 * runs redraw, which picks the wide or narrow layout by comparing the width with kWideFrom,
 * applies the theme and sets visibility, text and enabled state from the state, then refreshes the
 * list column and reading pane. pushPage and popPage stack more pages above the workspace page;
 * isCovered tells the workspace whether that page is hidden by one of them, a modal, a popup or
 * another active window. paintEvent draws the theme's picture under a body fill, caching the
 * scaled picture per path and size.
 */
#include "ui/window/mail_window.h"

#include "core/async/spawn.h"
#include "core/direction_controls.h"
#include "domain/mail_labels.h"
#include "ui/reading/transient_notice.h"
#include "ui/theme/application_theme.h"
#include "ui/theme/window_theme.h"
#include "ui/theme/workspace_appearance.h"
#include "ui/window/list_column.h"
#include "ui/window/message_list_view.h"
#include "ui/window/reading_pane.h"
#include "ui/window/sidebar.h"
#include "ui/window/window_icons.h"
#include "ui/window/window_shortcuts.h"
#include "ui/workspace/mail_window_state.h"

#include <QActionGroup>
#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace veltrano::ui {

namespace {

// Shared by the window's icon buttons: the tooltip is also the accessible name, and auto-raise
// keeps the button flat until hovered.
QToolButton *iconButton(QWidget *parent, const QString &name, Glyph glyph, const QString &tip)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(paletteGlyphIcon(glyph));
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setAutoRaise(true);
    return button;
}

// The status line: a tap opens the conflict review when there is one.
class StatusLine : public QLabel {
public:
    StatusLine(std::function<void()> tapped, QWidget *parent) : QLabel(parent), _tapped(std::move(tapped)) {}

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The label handles the release first; the callback runs on every release, whatever the
        // label shows.
        QLabel::mouseReleaseEvent(event);
        if (_tapped)
            _tapped();
    }

private:
    std::function<void()> _tapped;
};

// The narrow layout's drawer: its panel at the left over the whole page. A
// press on the page beside the panel closes it; a press on the panel that
// no entry takes comes up here too, and is left alone.
class Drawer : public QWidget {
public:
    Drawer(std::function<void()> close, QWidget *parent) : QWidget(parent), _close(std::move(close)) {}

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        // childAt finds any widget under the press, the sidebar panel included, so only the
        // stretch beside the panel has no child and closes the drawer.
        if (childAt(event->position().toPoint())) {
            QWidget::mousePressEvent(event);
            return;
        }
        // Accepted so the press does not travel on to the page beneath.
        event->accept();
        _close();
    }

private:
    std::function<void()> _close;
};

// The picture scaled to cover `size` (cut evenly on the longer side); null
// when it cannot be read. Read through Qt's SVG image plugin, which is loaded
// when the first picture is drawn, not with the application at every start.
QPixmap coveringPicture(const QString &path, QSize size)
{
    // The format is named outright, so the reader uses the SVG plugin whatever the file's name.
    QImageReader reader(path, "svg");
    const QSize natural = reader.size();
    // No picture when its natural size cannot be read or either size is empty.
    if (!natural.isValid() || natural.isEmpty() || size.isEmpty())
        return {};
    // Worked example: a 100x50 picture for a 400x400 window scales to 800x400; the clip rect
    // starts at (200, 0) with size 400x400, cutting 200 pixels from each side.
    const QSize covering = natural.scaled(size, Qt::KeepAspectRatioByExpanding);
    reader.setScaledSize(covering);
    reader.setScaledClipRect(
        QRect(QPoint((covering.width() - size.width()) / 2, (covering.height() - size.height()) / 2), size));
    // The reader renders only the clipped area at the scaled size.
    const QImage drawn = reader.read();
    return drawn.isNull() ? QPixmap() : QPixmap::fromImage(drawn);
}

} // namespace

// The doors are moved into the member; the children below get references to this member copy.
MailWindow::MailWindow(MailWindowState &state, WindowDoors doors, const content::WebLinkLauncher &launcher,
                       PictureFetcher &fetcher, QWidget *parent)
    : QWidget(parent), _state(state), _doors(std::move(doors)), _pages(new QStackedWidget(this)),
      _page(new QWidget(_pages))
{
    setObjectName(QStringLiteral("mailWindow"));
    setMinimumWidth(kNarrowest);
    _pages->setObjectName(QStringLiteral("pageStack"));
    _page->setObjectName(QStringLiteral("workspacePage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(_pages);
    // _page is added first, at the bottom of the stack, and popPage never removes it.
    _pages->addWidget(_page);

    auto *row = new QHBoxLayout(_page);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    _sidebar = new Sidebar(_state, _doors, false, {}, _page);
    row->addWidget(_sidebar);
    auto *main = new QWidget(_page);
    auto *column = new QVBoxLayout(main);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    row->addWidget(main, 1);

    _header = buildHeader();
    column->addWidget(_header);
    _appBar = buildAppBar();
    column->addWidget(_appBar);

    _banner = new QFrame(main);
    _banner->setObjectName(QStringLiteral("errorBanner"));
    _banner->setAutoFillBackground(true);
    auto *bannerRow = new QHBoxLayout(_banner);
    _bannerText = new QLabel(_banner);
    _bannerText->setObjectName(QStringLiteral("errorText"));
    _bannerText->setTextFormat(Qt::PlainText);
    _bannerText->setWordWrap(true);
    bannerRow->addWidget(_bannerText, 1);
    QToolButton *dismiss = iconButton(_banner, QStringLiteral("dismissError"), Glyph::close, QStringLiteral("Dismiss error"));
    connect(dismiss, &QToolButton::clicked, this, [this] { _state.workspace().dismissError(); });
    bannerRow->addWidget(dismiss);
    column->addWidget(_banner);

    _busyBar = new QProgressBar(main);
    _busyBar->setObjectName(QStringLiteral("busyBar"));
    // An empty range makes the bar an indeterminate busy indicator rather than a percentage.
    _busyBar->setRange(0, 0);
    _busyBar->setTextVisible(false);
    _busyBar->setFixedHeight(2);
    column->addWidget(_busyBar);

    auto *panes = new QWidget(main);
    auto *paneRow = new QHBoxLayout(panes);
    paneRow->setContentsMargins(0, 0, 0, 0);
    paneRow->setSpacing(0);
    _list = new ListColumn(_state, _doors, panes);
    _divider = new QFrame(panes);
    _divider->setFrameShape(QFrame::VLine);
    _divider->setFrameShadow(QFrame::Plain);
    _reader = new ReadingPane(_state, _doors, launcher, fetcher, panes);
    paneRow->addWidget(_list);
    paneRow->addWidget(_divider);
    // The reading pane takes the width left beside the list and the divider.
    paneRow->addWidget(_reader, 1);
    column->addWidget(panes, 1);

    // Whatever the line reads (a retrying sync, say), the door opens the
    // review when the selected account has a conflicting draft, else does
    // nothing.
    _status = new StatusLine(
        [this] {
            if (_doors.reviewProviderConflicts && _state.workspace().workspaceAccounts().selected())
                _doors.reviewProviderConflicts();
        },
        main);
    _status->setObjectName(QStringLiteral("statusLine"));
    _status->setTextFormat(Qt::PlainText);
    _status->setWordWrap(true);
    _status->setContentsMargins(12, 4, 12, 4);
    column->addWidget(_status);

    // The drawer of the narrow layout lies over the page.
    _drawer = new Drawer([this] { openDrawer(false); }, _page);
    _drawer->setObjectName(QStringLiteral("drawer"));
    auto *drawerRow = new QHBoxLayout(_drawer);
    drawerRow->setContentsMargins(0, 0, 0, 0);
    // The drawer's sidebar gets a callback that closes the drawer.
    _drawerSidebar = new Sidebar(_state, _doors, true, [this] { openDrawer(false); }, _drawer);
    drawerRow->addWidget(_drawerSidebar);
    drawerRow->addStretch();
    // Hidden until openDrawer(true).
    _drawer->hide();

    // The button is a child of _page outside any layout, so placeFloating positions it by hand.
    _newMessage = iconButton(_page, QStringLiteral("newMessageButton"), Glyph::compose, QStringLiteral("New message"));
    _newMessage->setFixedSize(56, 56);
    _newMessage->setAutoRaise(false);
    connect(_newMessage, &QToolButton::clicked, this, [this] {
        if (_doors.compose)
            _doors.compose({});
    });

    _shortcuts = new WindowShortcuts(*this);
    // The mail refresh asks at each of its turns, so every frame that
    // covers the page counts, however it was opened.
    _state.workspace().setTopMostTest([this] { return !isCovered(); });
    // Every workspace change redraws the whole window.
    connect(&_state.workspace(), &WorkspaceState::changed, this, &MailWindow::redraw);
    connect(&_state, &MailWindowState::notice, this,
            [this](const QString &text) { TransientNotice::showOver(*this, text); });
    // One redraw now so the widgets match the state before the first show.
    redraw();
}

// Clears the test so the workspace never calls the lambda holding this destroyed window.
MailWindow::~MailWindow() { _state.workspace().setTopMostTest({}); }

QWidget *MailWindow::buildHeader()
{
    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("header"));
    header->setFixedHeight(kHeaderHeight);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(24, 0, 24, 0);
    _folderTitle = new QLabel(header);
    _folderTitle->setObjectName(QStringLiteral("folderTitle"));
    _folderTitle->setTextFormat(Qt::PlainText);
    QFont headline = _folderTitle->font();
    // The folder title is 1.8 times the default font size, in demi-bold.
    headline.setPointSizeF(headline.pointSizeF() * 1.8);
    headline.setWeight(QFont::DemiBold);
    _folderTitle->setFont(headline);
    row->addWidget(_folderTitle);
    row->addStretch();
    // The header and the app bar each have an empty-trash and a sort button with the same object
    // names; redraw shows one set by layout.
    _emptyTrash = iconButton(header, QStringLiteral("emptyTrashButton"), Glyph::sweep, QStringLiteral("Empty Trash"));
    _emptyTrash->setText(QStringLiteral("Empty Trash"));
    _emptyTrash->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    connect(_emptyTrash, &QToolButton::clicked, this, [this] {
        if (_doors.emptyTrash)
            _doors.emptyTrash();
    });
    row->addWidget(_emptyTrash);
    _sort = sortButton(header);
    row->addWidget(_sort);
    _accountLabel = new QLabel(header);
    _accountLabel->setObjectName(QStringLiteral("accountLabel"));
    _accountLabel->setTextFormat(Qt::PlainText);
    row->addWidget(_accountLabel);
    return header;
}

QWidget *MailWindow::buildAppBar()
{
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("appBar"));
    bar->setFixedHeight(56);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 0, 8, 0);
    _back = iconButton(bar, QStringLiteral("backButton"), Glyph::back, QStringLiteral("Back to messages"));
    // Back closes the opened message; redraw then shows the list again in the narrow layout.
    connect(_back, &QToolButton::clicked, this, [this] { _state.messageReader().closeMessage(); });
    _drawerButton = iconButton(bar, QStringLiteral("drawerButton"), Glyph::menu, QStringLiteral("Open navigation menu"));
    connect(_drawerButton, &QToolButton::clicked, this, [this] { openDrawer(true); });
    _appBarTitle = new QLabel(bar);
    _appBarTitle->setObjectName(QStringLiteral("appBarTitle"));
    _appBarTitle->setTextFormat(Qt::PlainText);
    _appBarTrash = iconButton(bar, QStringLiteral("emptyTrashButton"), Glyph::sweep, QStringLiteral("Empty Trash"));
    connect(_appBarTrash, &QToolButton::clicked, this, [this] {
        if (_doors.emptyTrash)
            _doors.emptyTrash();
    });
    _appBarSort = sortButton(bar);
    row->addWidget(_drawerButton);
    row->addWidget(_back);
    row->addWidget(_appBarTitle, 1);
    row->addWidget(_appBarTrash);
    row->addWidget(_appBarSort);
    return bar;
}

QToolButton *MailWindow::sortButton(QWidget *parent)
{
    QToolButton *button = iconButton(parent, QStringLiteral("sortButton"), Glyph::sort,
                                     QStringLiteral("Sort loaded messages"));
    // The menu opens on a plain click, with no separate arrow.
    button->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(button);
    // The action group lets only one order be checked at a time.
    auto *group = new QActionGroup(menu);
    const std::pair<QString, MailSort> orders[] = {
        {QStringLiteral("Newest first"), MailSort::newest},
        {QStringLiteral("Oldest first"), MailSort::oldest},
        {QStringLiteral("Sender"), MailSort::sender},
        {QStringLiteral("Subject"), MailSort::subject},
    };
    for (const auto &entry : orders) {
        // clang 14 cannot capture a structured binding.
        const QString &label = entry.first;
        const MailSort order = entry.second;
        QAction *action = menu->addAction(label);
        action->setCheckable(true);
        // The order's int is stored so the menu can match actions against the current order.
        action->setData(int(order));
        group->addAction(action);
        connect(action, &QAction::triggered, this, [this, order] { _state.messageListState().setSortOrder(order); });
    }
    // Checks are set from the state each time the menu opens, so both sort buttons agree without
    // redraw touching them.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        for (QAction *action : menu->actions())
            action->setChecked(action->data().toInt() == int(_state.messageListState().sortOrder()));
    });
    button->setMenu(menu);
    return button;
}

// Top-most means shown and not covered.
bool MailWindow::isTopMost() const { return isVisible() && !isCovered(); }

bool MailWindow::isCovered() const
{
    // Any pushed page hides the workspace page.
    if (_pages->currentWidget() != _page)
        return true;
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget())
        return true;
    QWidget *active = QApplication::activeWindow();
    // Another top-level window being active counts as covered; with no active window at all the
    // page is not covered.
    return active && active != window();
}

// The pushed page becomes current; popPage later removes and deletes it.
void MailWindow::pushPage(QWidget *page)
{
    _pages->addWidget(page);
    _pages->setCurrentWidget(page);
}

void MailWindow::popPage()
{
    // Only the current page is popped, and the workspace page is never removed.
    QWidget *top = _pages->currentWidget();
    if (top == _page)
        return;
    _pages->removeWidget(top);
    // Deletion is deferred to the event loop, so popPage can be called from a handler inside the
    // page itself.
    top->deleteLater();
    // The last page left becomes current: with pages workspace, A and B showing B, popping B shows
    // A.
    _pages->setCurrentWidget(_pages->widget(_pages->count() - 1));
}

bool MailWindow::drawerOpen() const { return _drawer->isVisible(); }

void MailWindow::openDrawer(bool open)
{
    if (open) {
        // The drawer covers the whole page and is raised above the list and the floating button.
        _drawer->setGeometry(0, 0, _page->width(), _page->height());
        _drawer->raise();
        _drawer->show();
    } else {
        _drawer->hide();
    }
}

void MailWindow::placeFloating()
{
    // 24 pixels from the right and 48 from the bottom: on a 400x700 page a 56-pixel button sits at
    // (320, 596).
    _newMessage->move(_page->width() - _newMessage->width() - 24, _page->height() - _newMessage->height() - 48);
    _newMessage->raise();
    // An open drawer follows the page's new size.
    if (_drawer->isVisible())
        _drawer->setGeometry(0, 0, _page->width(), _page->height());
    // The list scrolls its last row clear of the button: the button's
    // height and its distance from the page's foot, with a gap (a little
    // more than needed, as the status line under the list is part of that
    // distance).
    _list->list().setBottomRoom(_newMessage->isVisibleTo(_page) ? _newMessage->height() + 48 + 12 : 0);
}

void MailWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A full redraw only when the width crosses kWideFrom; other resizes just reposition the
    // floating parts.
    if ((event->size().width() >= kWideFrom) != _wide)
        redraw();
    placeFloating();
}

void MailWindow::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    // Without a picture only the ordinary filled background is painted.
    if (!_picture)
        return;
    // The key joins path and size, as in path@800x600, so the picture is rescaled only when either
    // changes.
    const QString key = *_picture + QLatin1Char('@') + QString::number(width()) + QLatin1Char('x') +
                        QString::number(height());
    if (key != _pictureDrawnFor) {
        _pictureDrawn = coveringPicture(*_picture, size());
        _pictureDrawnFor = key;
    }
    QPainter painter(this);
    if (!_pictureDrawn.isNull())
        painter.drawPixmap(0, 0, _pictureDrawn);
    // The body fill goes over the picture, and still fills the window when the picture could not
    // be read.
    painter.fillRect(rect(), _bodyFill);
}

void MailWindow::redraw()
{
    WorkspaceState &w = _state.workspace();
    _wide = width() >= kWideFrom;
    const WindowTheme theme = windowTheme(workspaceAppearance(
        w.settingsStore(), w.workspaceAccounts().selected() ? &*w.workspaceAccounts().selected() : nullptr));
    applyApplicationTheme(theme);
    setAutoFillBackground(true);
    // A repaint is asked for only when the picture or the fill changed.
    if (_picture != theme.palette.backgroundImage || _bodyFill != theme.bodyFill) {
        _picture = theme.palette.backgroundImage;
        _bodyFill = theme.bodyFill;
        update();
    }

    const bool busy = w.busy();
    const bool opened = w.workspaceReading().openedMessage().has_value();
    const bool drafts = w.mailboxView().showsLocalDrafts();
    const bool trash = _state.showsTrash();

    _sidebar->setVisible(_wide);
    // Only the sidebar in use is refreshed; going wide also closes the drawer.
    if (_wide) {
        _sidebar->refresh(theme.palette);
        _drawer->hide();
    } else {
        _drawerSidebar->refresh(theme.palette);
    }

    _header->setVisible(_wide);
    _appBar->setVisible(!_wide);
    _folderTitle->setText(_state.folderName());
    _accountLabel->setText(w.workspaceAccounts().selected() ? w.workspaceAccounts().selected()->email()
                                                            : QStringLiteral("No account connected"));
    // Both trash and both sort buttons share these states; the two lines after the loops then
    // narrow the app bar's copies.
    for (QToolButton *button : {_emptyTrash, _appBarTrash}) {
        button->setVisible(trash);
        button->setEnabled(!busy && bool(_doors.emptyTrash));
    }
    for (QToolButton *button : {_sort, _appBarSort}) {
        button->setVisible(!drafts);
        button->setEnabled(!busy);
    }
    // In the narrow layout an opened message hides the app bar's trash and sort buttons.
    _appBarTrash->setVisible(trash && !opened);
    _appBarSort->setVisible(!drafts && !opened);
    _back->setVisible(opened);
    _drawerButton->setVisible(!opened);
    // An opened message's subject label, cut to 300 characters, replaces the folder name in the
    // app bar.
    _appBarTitle->setText(opened ? mailSubjectLabel(w.workspaceReading().openedMessage()->subject()).left(300)
                                 : _state.folderName());

    _banner->setVisible(w.errorBanner().has_value());
    if (w.errorBanner()) {
        _bannerText->setText(*w.errorBanner());
        // The banner takes the theme's error colours through its palette, as it fills its own
        // background.
        QPalette colors = _banner->palette();
        colors.setColor(QPalette::Window, theme.scheme.errorContainer);
        colors.setColor(QPalette::WindowText, theme.scheme.onErrorContainer);
        _banner->setPalette(colors);
    }
    _busyBar->setVisible(busy);

    if (_wide) {
        // Wide gives the list a fixed width; narrow resets both limits that setFixedWidth set, and
        // shows either the list or the reader.
        _list->setFixedWidth(kListWidth);
        _list->show();
        _divider->show();
        _reader->show();
    } else {
        _list->setMinimumWidth(0);
        _list->setMaximumWidth(QWIDGETSIZE_MAX);
        _list->setVisible(!opened);
        _divider->hide();
        _reader->setVisible(opened);
    }
    // The list is told narrow whenever the window is not wide, which enables pull to refresh.
    _list->refresh(theme, !_wide);
    _reader->refresh(width() < ReadingPane::kCompactBelow);

    const QString status = _state.statusLine();
    // Elided to about two lines of width: the label's width minus its 24 pixels of margins,
    // doubled, so a 300-pixel line allows 552 pixels of text; max keeps it positive.
    _status->setText(closedDirectionControls(
        _status->fontMetrics().elidedText(status, Qt::ElideRight, std::max(1, _status->width() - 24) * 2)));
    // Height capped at two lines plus the 8 pixels of top and bottom margins.
    _status->setMaximumHeight(_status->fontMetrics().lineSpacing() * 2 + 8);

    // The floating button in the theme: the primary container with its
    // icon in the colour drawn on it, rounded like the window's tiles.
    const QString floating =
        QStringLiteral("QToolButton#newMessageButton { background: %1; border: none; border-radius: 16px; }"
                       "QToolButton#newMessageButton:hover { background: %2; }"
                       "QToolButton#newMessageButton:disabled { background: %3; }")
            .arg(theme.scheme.primaryContainer.name(), theme.scheme.primaryContainer.darker(108).name(),
                 theme.scheme.surfaceContainerHighest.name());
    // The sheet and icon are set again only when the theme's colours changed.
    if (_newMessage->styleSheet() != floating) {
        _newMessage->setStyleSheet(floating);
        _newMessage->setIcon(glyphIcon(Glyph::compose, theme.scheme.onPrimaryContainer, 24));
        _newMessage->setIconSize(QSize(24, 24));
    }
    // The button appears only in the narrow layout with no message open and outside selection
    // mode.
    _newMessage->setVisible(!_wide && !opened && !w.mailboxView().selectionMode());
    _newMessage->setEnabled(!busy && bool(_doors.compose));
    // Placed again here, as this redraw may have changed the button's visibility and so the list's
    // bottom room.
    placeFloating();
}

} // namespace veltrano::ui
