/*
 * Builds the navigation panel and keeps it in step with the window's state. refresh() takes two
 * snapshots: Built decides which entries exist, and Live holds what those entries show in place. A
 * change in Built runs build(), which replaces the scrolling column (header, account area, folder
 * tiles) and the fixed foot (places, footer) and records the widgets that follow the live state in
 * _entries. applyLive() then reads only _entries and _live: it sets enabled states from the busy
 * flag, draws the selected tile, fades the backup lines and writes the mail status. Clicks run
 * through act(), which closes the drawer first in the drawer form.
 */
#include "ui/window/sidebar.h"

#include "core/async/spawn.h"
#include "domain/mail_labels.h"
#include "domain/mailbox_roles.h"
#include "ui/outside_text.h"
#include "ui/theme/app_palette.h"
#include "ui/window/account_picker_sheet.h"
#include "ui/window/window_icons.h"
#include "ui/workspace/count_label.h"
#include "ui/workspace/folder_nesting.h"
#include "ui/workspace/mail_window_state.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace veltrano::ui {

namespace {

// Maps a folder role to its icon; any role missing from the table, including an empty role, gets
// the plain folder glyph.
Glyph roleGlyph(const QString &role)
{
    // Built once on first call and shared by all later calls.
    static const QHash<QString, Glyph> glyphs{
        {QStringLiteral("inbox"), Glyph::inbox},     {QStringLiteral("sent"), Glyph::send},
        {QStringLiteral("trash"), Glyph::trash},     {QStringLiteral("archive"), Glyph::archive},
        {QStringLiteral("drafts"), Glyph::draft},    {QStringLiteral("flagged"), Glyph::star},
        {QStringLiteral("junk"), Glyph::report},     {QStringLiteral("all"), Glyph::allInbox},
    };
    return glyphs.value(role, Glyph::folder);
}

// HexArgb keeps the alpha channel, so colours faded with setAlphaF(0.38) stay faded inside a style
// sheet.
QString colorName(const QColor &color) { return color.name(QColor::HexArgb); }

// Pixels of left inset per nesting level of a folder tile.
constexpr int kIndentStep = 16;
// Set when the backup entry is built, so that its height is worked out with
// it; the colours follow later.
const QString kBackupSubtitleSize = QStringLiteral(" font-size: 11px;");
// Deeper folders use the same inset as level 4. For example, depth 6 gives 16 × min(6, 4) = 64 px.
constexpr int kMaxIndentLevels = 4;

// Coloured by applyLive(), with its row.
QLabel *badge(qint64 count, const QString &noun, QWidget *parent)
{
    // countLabel gives both the visible text and a separate accessible name for the same count and
    // noun.
    const CountLabel label = countLabel(count, noun);
    auto *shown = new QLabel(label.text, parent);
    shown->setObjectName(QStringLiteral("countBadge"));
    shown->setAccessibleName(label.accessible);
    return shown;
}

// The accent on the navigation; on the selected row the row's own text
// colour, as the accent may be the selection's colour ("garnet_glow").
QString badgeStyle(const AppPalette &palette, bool selected)
{
    // Only the colour changes with selection; the weight stays 600 in both cases.
    return QStringLiteral("color: %1; font-weight: 600;")
        .arg(colorName(selected ? palette.selectedNavigationText() : palette.accent));
}

// An outlined button on the navigation background; drawn faded when
// disabled.
QString outlinedButton(const AppPalette &palette)
{
    // A copy of the text colour at 38% opacity, used for both the text and the border of the
    // disabled state.
    QColor faded = palette.navigationText;
    faded.setAlphaF(0.38f);
    return QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2; border-radius: 8px; "
                          "padding: 8px; } QPushButton:disabled { color: %3; border-color: %3; }")
        .arg(colorName(palette.navigationText), colorName(palette.navigationDivider), colorName(faded));
}

} // namespace

Sidebar::Sidebar(MailWindowState &state, const WindowDoors &doors, bool drawer, std::function<void()> closeDrawer,
                 QWidget *parent)
    : QWidget(parent), _state(state), _doors(doors), _drawer(drawer), _closeDrawer(std::move(closeDrawer))
{
    setObjectName(drawer ? QStringLiteral("drawerSidebar") : QStringLiteral("sidebar"));
    // Both forms use the same fixed width; build() and addBackupEntry() size their content from
    // kWidth.
    setFixedWidth(kWidth);
    setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The only child at construction. build() later adds the foot below it and looks it up again
    // by this object name.
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("sidebarScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Stretch 1 gives the scroll area all spare height, so the foot added later stays at the
    // bottom.
    layout->addWidget(scroll, 1);
}

// Does nothing for an empty action, so a door that is unset can be passed straight in. In the
// drawer form the drawer is closed before the action runs.
void Sidebar::act(const std::function<void()> &action)
{
    if (!action)
        return;
    if (_drawer && _closeDrawer)
        _closeDrawer();
    action();
}

// Counts drafts rather than comparing them, so a change in a draft's contents that keeps the count
// does not rebuild the panel.
Sidebar::Built Sidebar::builtFrom(const AppPalette &palette) const
{
    WorkspaceState &w = _state.workspace();
    return {
        .palette = palette,
        .accountStoreFailed = w.workspaceAccounts().storeFailed(),
        .accounts = w.workspaceAccounts().list(),
        .selected = w.workspaceAccounts().selected(),
        .folders = w.mailboxView().folders(),
        .drafts = w.mailboxView().drafts().size(),
    };
}

// Each of these fields is used only by applyLive(); none of them changes which widgets exist.
Sidebar::Live Sidebar::liveFrom() const
{
    WorkspaceState &w = _state.workspace();
    return {
        .busy = w.busy(),
        .currentFolder = w.mailboxView().currentFolder(),
        .localDrafts = w.mailboxView().showsLocalDrafts(),
        .mailStatus = w.workspaceSyncStatus().mailStatus(),
    };
}

void Sidebar::refresh(const AppPalette &palette)
{
    // Building the panel costs more than the rest of a redraw (every entry
    // is a styled widget), and most redraws change nothing in it or only
    // what the built entries take in place. The doors are the window's own
    // copy, fixed for its life.
    Built built = builtFrom(palette);
    Live live = liveFrom();
    // On the first call _built is empty and never equals a Built, so the panel is always built
    // once.
    if (_built == built && _live == live)
        return;
    // Stored before building because applyLive(), run after build(), reads _live. When only Live
    // changed, no widget is recreated. For example, a folder click changes only currentFolder.
    _live = std::move(live);
    if (_built != built) {
        _built = std::move(built);
        build(palette);
    }
    applyLive();
}

// Expects _built to be set, which refresh() guarantees by building before it gets here.
void Sidebar::applyLive()
{
    const AppPalette &palette = _built->palette;
    const bool busy = _live.busy;
    // QPointer turns to null once a widget is deleted. The bool is the entry's own condition, such
    // as its door being set, which busy overrides.
    for (const auto &[widget, enabledWhenIdle] : _entries.enabledWhenIdle) {
        if (widget)
            widget->setEnabled(!busy && enabledWhenIdle);
    }
    for (Tile &tile : _entries.tiles) {
        // The Drafts tile follows the local-drafts flag rather than a path, since its path is
        // empty.
        const bool selected = tile.drafts ? _live.localDrafts : tile.path == _live.currentFolder;
        if (!tile.button)
            continue;
        // A click toggles a checkable button by itself, also the selected one.
        tile.button->setChecked(selected);
        // drawnSelected starts empty on each new tile, so the first pass after a build always
        // styles it. After that the style sheets are redone only when selection flips.
        if (tile.drawnSelected == selected)
            continue;
        tile.drawnSelected = selected;
        tile.button->setFlat(!selected);
        tile.button->setStyleSheet(selected ? QStringLiteral("QPushButton { background: %1; border-radius: 8px; }")
                                                  .arg(colorName(palette.navigationSelected))
                                            : QStringLiteral("QPushButton { border: none; }"));
        tile.icon->setPixmap(
            glyphIcon(tile.glyph, selected ? palette.selectedNavigationText() : palette.navigationMutedText).pixmap(18, 18));
        tile.title->setStyleSheet(QStringLiteral("color: %1;").arg(
            colorName(selected ? palette.selectedNavigationText() : palette.navigationText)));
        if (tile.badge)
            tile.badge->setStyleSheet(badgeStyle(palette, selected));
    }
    if (_entries.backup) {
        // Its two lines fade with it.
        const bool enabled = _entries.backup->isEnabled();
        const auto fade = [enabled](QColor color) {
            if (!enabled)
                color.setAlphaF(0.38f);
            return colorName(color);
        };
        if (auto *title = _entries.backup->findChild<QLabel *>(QStringLiteral("backupTitle")))
            title->setStyleSheet(QStringLiteral("color: %1;").arg(fade(palette.navigationText)));
        if (auto *subtitle = _entries.backup->findChild<QLabel *>(QStringLiteral("backupSubtitle")))
            subtitle->setStyleSheet(QStringLiteral("color: %1;").arg(fade(palette.navigationMutedText)) +
                                    kBackupSubtitleSize);
    }
    // Without an account the footer keeps the "NO ACCOUNT" text it was built with.
    if (_entries.footer && _built->selected)
        _entries.footer->setText(QStringLiteral("IMAP mailbox\n") + _live.mailStatus);
}

void Sidebar::build(const AppPalette &palette)
{
    // Drops every pointer into the previous panel; the loops in applyLive() then see only the
    // widgets created below.
    _entries = {};
    // Read from the state rather than from _built, but refresh() has just stored the same value in
    // _built.
    const bool account = _state.workspace().workspaceAccounts().selected().has_value();

    // Gives the panel's own background and text the navigation colours; the scroll content and its
    // bar get theirs further down.
    QPalette colors = this->palette();
    colors.setColor(QPalette::Window, palette.navigation);
    colors.setColor(QPalette::WindowText, palette.navigationText);
    colors.setColor(QPalette::ButtonText, palette.navigationText);
    colors.setColor(QPalette::Text, palette.navigationText);
    setPalette(colors);

    // Found by the object name set in the constructor.
    auto *scroll = findChild<QScrollArea *>(QStringLiteral("sidebarScroll"));
    if (QWidget *old = scroll->takeWidget()) {
        // A click on one of its buttons may be what redraws: delete later.
        old->hide();
        old->deleteLater();
    }
    // Created without a parent; setWidget() below gives ownership to the scroll area.
    auto *content = new QWidget;
    content->setAutoFillBackground(false);
    content->setMaximumWidth(kWidth);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(4);
    // Holds a reference to the palette argument, which outlives every use inside this call.
    const Column column{content, layout, palette};

    addHeader(column);
    addAccountArea(column);
    layout->addSpacing(8);
    layout->addWidget(smallLabel(column, QStringLiteral("MAILBOX")));
    addFolderTiles(column);
    // Keeps the tiles at the top when the list is shorter than the viewport.
    layout->addStretch();

    // The lower entries and the mail status stand under the scrolling part:
    // a folder list taller than the window scrolls by itself, and the
    // panel's foot is never cut at the window's edge.
    if (QWidget *old = _foot.data()) {
        // Taken out of the layout at once so the new foot is the only one placed. The old foot is
        // hidden and deleted later for the same reason as the old content.
        this->layout()->removeWidget(old);
        old->hide();
        old->deleteLater();
    }
    auto *foot = new QWidget(this);
    _foot = foot;
    foot->setObjectName(QStringLiteral("sidebarFoot"));
    auto *footLayout = new QVBoxLayout(foot);
    footLayout->setContentsMargins(12, 0, 12, 12);
    footLayout->setSpacing(4);
    const Column lower{foot, footLayout, palette};
    addPlaces(lower);
    // With an account, its text is the mail status (applyLive()).
    auto *footer = smallLabel(lower, account ? QString() : QStringLiteral("NO ACCOUNT\nConnect your email to begin"));
    footer->setObjectName(QStringLiteral("sidebarFooter"));
    _entries.footer = footer;
    footer->setWordWrap(true);
    footLayout->addWidget(footer);
    // Added after the scroll area, which has stretch 1, so it sits below it at the panel's bottom.
    this->layout()->addWidget(foot);

    scroll->setWidget(content);
    // Filled only from here on. The navigation palette is set at the same time, so the content is
    // not filled in the default colours.
    content->setAutoFillBackground(true);
    content->setPalette(colors);
    scroll->viewport()->setPalette(colors);
    // The scroll bar of a long folder list in the navigation's colours, not
    // the page's.
    QPalette bar = colors;
    // Base and AlternateBase are set too, so the track shows the navigation colour whichever of
    // these roles the style paints it with.
    for (const QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::AlternateBase})
        bar.setColor(role, palette.navigation);
    bar.setColor(QPalette::Button, palette.navigationSelected);
    bar.setColor(QPalette::Dark, palette.navigationDivider);
    bar.setColor(QPalette::Mid, palette.navigationDivider);
    scroll->verticalScrollBar()->setPalette(bar);
}

QLabel *Sidebar::smallLabel(const Column &column, const QString &text)
{
    // The footer carries the mail status, which may be a server's sentence.
    QLabel *label = plainLabel(text, column.content);
    label->setStyleSheet(
        QStringLiteral("color: %1; font-size: 11px;").arg(colorName(column.palette.navigationMutedText)));
    return label;
}

// Enabled only when `enabled` is true and the door is set; the busy flag can disable it on top of
// that in applyLive().
QPushButton *Sidebar::entry(const Column &column, const QString &text, Glyph glyph, const std::function<void()> &door,
                            bool enabled)
{
    const AppPalette &palette = column.palette;
    auto *button = new QPushButton(glyphIcon(glyph, palette.navigationMutedText), text, column.content);
    button->setFlat(true);
    button->setStyleSheet(
        QStringLiteral("text-align: left; padding: 6px; color: %1;").arg(colorName(palette.navigationText)));
    // Ignored width, here and on the other full-width buttons, lets the button shrink to the
    // panel's width instead of widening it with long text.
    _entries.enabledWhenIdle.emplace_back(button, enabled && bool(door));
    button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    if (door)
        connect(button, &QPushButton::clicked, this, [this, door] { act(door); });
    column.layout->addWidget(button);
    return button;
}

// Returns the row as well so the caller can add a badge or the options button to its right.
std::pair<QPushButton *, QHBoxLayout *> Sidebar::tile(const Column &column, const QString &label, Glyph glyph,
                                                      const QString &path, bool drafts, bool enabled, int indent)
{
    auto *button = new QPushButton(column.content);
    button->setAccessibleName(label);
    _entries.enabledWhenIdle.emplace_back(button, enabled);
    // Checkable so that it can show its selected state; applyLive() sets the checked state again
    // after each click.
    button->setCheckable(true);
    // The layout lies inside the button, so the icon and title sit on the button's face and the
    // whole row is one click target.
    auto *row = new QHBoxLayout(button);
    row->setContentsMargins(8 + indent, 4, 4, 4);
    auto *icon = new QLabel(button);
    QLabel *title = plainLabel(QString(), button, QStringLiteral("tileTitle"));
    // Elided to 130 px less the inset, so deeper folders keep their row width. For example, indent
    // 64 leaves 66 px of title.
    title->setText(closedDirectionControls(title->fontMetrics().elidedText(label, Qt::ElideRight, 130 - indent)));
    // drawnSelected starts empty and badge null; the caller fills in the badge afterwards through
    // tiles.back().
    _entries.tiles.push_back({button, icon, title, glyph, path, drafts, std::nullopt, nullptr});
    row->addWidget(icon);
    row->addWidget(title, 1);
    button->setMinimumHeight(36);
    button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    column.layout->addWidget(button);
    return {button, row};
}

void Sidebar::addHeader(const Column &column)
{
    const AppPalette &palette = column.palette;
    auto *header = new QWidget(column.content);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 8);
    auto *logo = new QLabel(header);
    // The logo uses the accent colour at 24 px; the other icons use the navigation colours at 18
    // or 20 px.
    logo->setPixmap(glyphIcon(Glyph::mail, palette.accent, 24).pixmap(24, 24));
    auto *name = new QLabel(QStringLiteral("Veltrano"), header);
    name->setObjectName(QStringLiteral("workspaceTitle"));
    name->setStyleSheet(QStringLiteral("color: white; font-weight: 700; font-size: 16px;"));
    headerRow->addWidget(logo);
    headerRow->addWidget(name, 1);
    column.layout->addWidget(header);

    auto *compose =
        new QPushButton(glyphIcon(Glyph::compose, palette.onAccent), QStringLiteral("Compose"), column.content);
    compose->setObjectName(QStringLiteral("composeButton"));
    compose->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 8px; padding: 8px;")
                               .arg(colorName(palette.accent), colorName(palette.onAccent)));
    // Disabled when the window has no compose door, so the click below only runs with one set.
    _entries.enabledWhenIdle.emplace_back(compose, bool(_doors.compose));
    compose->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The compose door is called with an empty argument.
    connect(compose, &QPushButton::clicked, this, [this] { act([this] { _doors.compose({}); }); });
    column.layout->addWidget(compose);
}

// Takes one of three forms: without a selected account a connect button; in the drawer a button
// that opens the account picker; otherwise a combo box of all accounts.
void Sidebar::addAccountArea(const Column &column)
{
    const AppPalette &palette = column.palette;
    const WorkspaceAccounts &accounts = _state.workspace().workspaceAccounts();
    if (!accounts.selected()) {
        auto *connectButton = new QPushButton(glyphIcon(Glyph::add, palette.navigationText),
                                              QStringLiteral("Connect email account"), column.content);
        connectButton->setObjectName(QStringLiteral("connectAccountButton"));
        // Outlined, in the navigation's own text colour: the toolkit's
        // filled button would put that light text on a light fill, which
        // reads as disabled.
        connectButton->setStyleSheet(outlinedButton(palette));
        // Also disabled when the account store failed, not only while busy.
        _entries.enabledWhenIdle.emplace_back(connectButton, !accounts.storeFailed() && bool(_doors.addAccount));
        connectButton->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        connect(connectButton, &QPushButton::clicked, this, [this] { act(_doors.addAccount); });
        column.layout->addWidget(connectButton);
    } else if (_drawer) {
        // Shows only the selected account's address; choosing another account happens in the
        // picker sheet.
        auto *accountButton = new QPushButton(outsideButtonText(accounts.selected()->email()), column.content);
        accountButton->setObjectName(QStringLiteral("accountButton"));
        accountButton->setStyleSheet(outlinedButton(palette));
        _entries.enabledWhenIdle.emplace_back(accountButton, true);
        accountButton->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        connect(accountButton, &QPushButton::clicked, this, [this] {
            // The window may close while the sheet is open.
            const QPointer<Sidebar> self(this);
            // The picker does not go through act(), so the drawer stays open while the sheet is
            // shown. The second callback closes it afterwards, if the panel still exists.
            async::spawn(_state.workspace().workspaceAccounts().openPicker(
                [self](QList<AccountChoice> choices) {
                    // The sheet takes the window's colours, not the drawer's.
                    QWidget *frame = self ? self->parentWidget() : nullptr;
                    return pickAccount(std::move(choices), self.data(), frame ? frame->palette() : QPalette());
                },
                [self] {
                    if (self && self->_closeDrawer)
                        self->_closeDrawer();
                }));
        });
        column.layout->addWidget(accountButton);
    } else {
        auto *choice = new QComboBox(column.content);
        choice->setObjectName(QStringLiteral("accountChoice"));
        // Each item carries the account id as its data, and the selected account's item becomes
        // current.
        for (const ClientAccount &a : accounts.list()) {
            choice->addItem(a.email(), a.id());
            if (a.id() == accounts.selected()->id())
                choice->setCurrentIndex(choice->count() - 1);
        }
        _entries.enabledWhenIdle.emplace_back(choice, true);
        choice->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        choice->setMinimumContentsLength(8);
        choice->setStyleSheet(QStringLiteral("QComboBox { color: #1F1F1F; background: white; }"));
        // activated is emitted only on a user choice, so the setCurrentIndex above does not start
        // a change.
        connect(choice, &QComboBox::activated, this, [this, choice](int index) {
            const QString id = choice->itemData(index).toString();
            WorkspaceAccounts &accounts = _state.workspace().workspaceAccounts();
            // Picking the account that is already selected does nothing.
            if (accounts.selected() && id != accounts.selected()->id())
                async::spawn(accounts.change(id));
        });
        column.layout->addWidget(choice);
    }
}

void Sidebar::addFolderTiles(const Column &column)
{
    const AppPalette &palette = column.palette;
    WorkspaceState &w = _state.workspace();
    const bool account = w.workspaceAccounts().selected().has_value();
    // Drawn selected or not by applyLive().
    for (const NestedFolder &nested : nestedNavigationFolders(w.mailboxView().folders())) {
        const MailFolder &folder = nested.folder;
        const QString label = mailboxFolderLabel(folder);
        // Nested folders sit under their parent, one step in per level
        // (capped so the title keeps room).
        const int indent = kIndentStep * std::min(nested.depth, kMaxIndentLevels);
        auto [button, row] =
            tile(column, label, roleGlyph(folder.role()), folder.path(), false, folder.selectable(), indent);
        // The depth property keeps the real depth, so it can exceed the capped inset.
        button->setProperty("depth", nested.depth);
        button->setObjectName(QStringLiteral("folderTile"));
        button->setProperty("path", folder.path());
        // Folders with a role get an unread badge. Folders without one get the options button
        // instead, so only they can be renamed or deleted here.
        if (!folder.role().isEmpty()) {
            // A missing count counts as 0, and without an account every count is 0, so no badge is
            // shown.
            const qint64 unread = account ? folder.unreadCount().value_or(0) : 0;
            if (unread >= 1) {
                _entries.tiles.back().badge = badge(unread, QStringLiteral("unread message"), button);
                row->addWidget(_entries.tiles.back().badge);
            }
        } else {
            row->addWidget(folderOptions(folder, label, palette, button));
        }
        const QString path = folder.path();
        // Captures the path by value, since `folder` belongs to a list that a later build
        // replaces.
        connect(button, &QPushButton::clicked, this, [this, path] {
            act([this, path] { async::spawn(_state.chooseFolder(path)); });
        });
    }

    // Drafts.
    {
        // Empty path and drafts set, so applyLive() selects this tile from the local-drafts flag.
        auto [button, row] = tile(column, QStringLiteral("Drafts"), Glyph::draft, QString(), true, true);
        button->setObjectName(QStringLiteral("draftsTile"));
        if (!w.mailboxView().drafts().isEmpty()) {
            _entries.tiles.back().badge = badge(w.mailboxView().drafts().size(), QStringLiteral("draft"), button);
            row->addWidget(_entries.tiles.back().badge);
        }
        connect(button, &QPushButton::clicked, this, [this] {
            // Opened through chooseFolder() with the view name kept for drafts, like any other
            // folder.
            act([this] { async::spawn(_state.chooseFolder(QString::fromUtf16(WorkspaceState::kDraftsView))); });
        });
    }
    // With no newFolder door this entry stays disabled.
    entry(column, QStringLiteral("New folder"), Glyph::createFolder, _doors.newFolder, true)
        ->setObjectName(QStringLiteral("newFolderTile"));
}

// Parented to the tile button, so the options are deleted with their tile on the next build.
QToolButton *Sidebar::folderOptions(const MailFolder &folder, const QString &label, const AppPalette &palette,
                                    QWidget *tileButton)
{
    auto *options = new QToolButton(tileButton);
    options->setObjectName(QStringLiteral("folderOptions"));
    options->setIcon(glyphIcon(Glyph::more, palette.navigationMutedText));
    const QString optionsName = QStringLiteral("Folder options for ") + isolatedText(label);
    options->setToolTip(outsideToolTip(optionsName));
    options->setAccessibleName(optionsName);
    options->setAutoRaise(true);
    // The menu opens on a click, below the button, but is not the
    // button's own: a tool button with a menu gets a drop-down arrow
    // from the style, which "···" already says.
    auto *menu = new QMenu(options);
    // The menu has the button as its parent, so it is deleted together with the button.
    connect(options, &QToolButton::clicked, menu, [options, menu] {
        menu->popup(options->mapToGlobal(QPoint(0, options->height())));
    });
    QAction *rename = menu->addAction(QStringLiteral("Rename folder"));
    QAction *remove = menu->addAction(QStringLiteral("Delete empty folder"));
    // Each menu action is enabled only when its door is set.
    rename->setEnabled(bool(_doors.renameFolder));
    remove->setEnabled(bool(_doors.deleteEmptyFolder));
    // The folder is copied into the connection, and act() runs the inner lambda at once, so its
    // reference capture does not outlive that copy.
    connect(rename, &QAction::triggered, this, [this, folder] { act([&] { _doors.renameFolder(folder); }); });
    connect(remove, &QAction::triggered, this, [this, folder] { act([&] { _doors.deleteEmptyFolder(folder); }); });
    // Disabled while busy along with the tile it sits on.
    _entries.enabledWhenIdle.emplace_back(options, true);
    return options;
}

// Builds the foot in this order: a divider, Account settings (only with an account), Add account,
// Settings with About beside it, the backup entry, and Sync and recovery (only with an account).
void Sidebar::addPlaces(const Column &column)
{
    const AppPalette &palette = column.palette;
    const WorkspaceAccounts &accounts = _state.workspace().workspaceAccounts();
    const bool account = accounts.selected().has_value();
    auto *divider = new QFrame(column.content);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: %1;").arg(colorName(palette.navigationDivider)));
    column.layout->addWidget(divider);

    if (account)
        entry(column, QStringLiteral("Account settings"), Glyph::manageAccounts, _doors.manageAccount,
              !accounts.storeFailed());
    // Shown with or without an account; disabled when the account store failed.
    entry(column, QStringLiteral("Add account"), Glyph::addPerson, _doors.addAccount, !accounts.storeFailed());
    {
        auto *row = new QHBoxLayout;
        auto *settings = new QPushButton(glyphIcon(Glyph::settings, palette.navigationMutedText),
                                         QStringLiteral("Settings"), column.content);
        settings->setFlat(true);
        settings->setStyleSheet(
            QStringLiteral("text-align: left; padding: 6px; color: %1;").arg(colorName(palette.navigationText)));
        // Settings and About are built by hand rather than with entry() because they share one
        // row.
        _entries.enabledWhenIdle.emplace_back(settings, bool(_doors.settings));
        settings->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        connect(settings, &QPushButton::clicked, this, [this] { act(_doors.settings); });
        auto *about = new QToolButton(column.content);
        about->setObjectName(QStringLiteral("aboutButton"));
        about->setIcon(glyphIcon(Glyph::info, palette.navigationMutedText));
        about->setToolTip(QStringLiteral("About Veltrano"));
        about->setAccessibleName(about->toolTip());
        about->setAutoRaise(true);
        // Works while an action runs, once the about screen is there.
        about->setEnabled(bool(_doors.about));
        connect(about, &QToolButton::clicked, this, [this] { act(_doors.about); });
        row->addWidget(settings, 1);
        row->addWidget(about);
        column.layout->addLayout(row);
    }
    addBackupEntry(column);
    if (account)
        entry(column, QStringLiteral("Sync and recovery"), Glyph::syncLock, _doors.signatureSync, true);
}

// Uses entry() for the click, door and enabled handling, then replaces its face with a hand-built
// icon and two wrapping lines.
void Sidebar::addBackupEntry(const Column &column)
{
    // Two lines that wrap within the panel's width: a button's own text
    // would be cut at the panel's edge.
    QPushButton *backup = entry(column, QString(), Glyph::backup, _doors.accountBackup,
                                !_state.workspace().workspaceAccounts().storeFailed());
    _entries.backup = backup;
    backup->setObjectName(QStringLiteral("backupEntry"));
    // The icon is drawn by the label below, so the button's own icon is cleared to avoid drawing
    // it twice.
    backup->setIcon(QIcon());
    // The lines lay themselves out: no padding of the button's own text.
    backup->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0px; }"));
    backup->setAccessibleName(QStringLiteral("Back up or import accounts"));
    auto *row = new QHBoxLayout(backup);
    row->setContentsMargins(6, 6, 6, 6);
    row->setSpacing(6);
    auto *icon = new QLabel(backup);
    icon->setFixedSize(20, 20);
    icon->setPixmap(glyphIcon(Glyph::backup, column.palette.navigationMutedText).pixmap(20, 20));
    row->addWidget(icon, 0, Qt::AlignTop);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(0);
    // Coloured by applyLive(), faded with the entry.
    const auto line = [&](const QString &name, const QString &text, const QString &size) {
        auto *label = new QLabel(text, backup);
        label->setObjectName(name);
        label->setWordWrap(true);
        label->setStyleSheet(size);
        // Clicks on the text go through to the button underneath.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        lines->addWidget(label);
    };
    // The title uses the default size; only the subtitle gets the smaller font.
    line(QStringLiteral("backupTitle"), QStringLiteral("Back up or import accounts"), QString());
    line(QStringLiteral("backupSubtitle"), QStringLiteral("Move accounts and settings to another device"),
         kBackupSubtitleSize);
    lines->addStretch(1);
    row->addLayout(lines, 1);
    // The width takes off 24 px for the column's 12 px side margins and the scroll bar allowance:
    // 224 − 24 − 16 = 184 px. The lines wrap within that width, and the button is given the height
    // they then need.
    backup->setMinimumHeight(row->totalHeightForWidth(kWidth - 24 - kScrollBarAllowance));
}

} // namespace veltrano::ui
