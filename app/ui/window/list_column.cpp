/*
 * Builds and redraws the mail window's list column: a search box with clear and online-search
 * actions, a row of filter chips or the selection bar, and a stack holding the message list, its
 * empty placeholder, the drafts list or the drafts placeholder. The constructor wires widget
 * signals to MailWindowState calls and WindowDoors callbacks, so most user actions go to the state
 * rather than to the widgets. refresh, called with the current theme and layout width, reads the
 * workspace back and sets each widget's text, visibility, checked state and the stack's page from
 * it. showDrafts keeps _shownDrafts and _shownDraftsColour as a cache of what its rows were last
 * built from.
 */
#include "ui/window/list_column.h"

#include "core/async/spawn.h"
#include "ui/theme/window_theme.h"
#include "ui/window/empty_placeholder.h"
#include "ui/window/message_list_view.h"
#include "ui/window/selection_toolbar.h"
#include "ui/window/window_icons.h"
#include "ui/workspace/mail_window_state.h"

#include <QAction>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimeZone>
#include <QToolButton>
#include <QVBoxLayout>

namespace veltrano::ui {
namespace {

// A chip outlined and filled in its own colours, whatever the style would
// draw: the style's checked button is its plain button a shade darker, which
// on a dark page leaves the chosen filter the least visible of the three.
QString chipStyle(const ChoiceChipColors &c)
{
    // Colours are written as #AARRGGBB so a translucent theme colour keeps its alpha in the style
    // sheet.
    const auto name = [](const QColor &color) { return color.name(QColor::HexArgb); };
    // %5 is used twice: a checked chip's border takes its selected background, so the outline
    // melts into the fill.
    return QStringLiteral("QPushButton { background: %1; color: %2; border: %3px solid %4; border-radius: 8px; "
                          "padding: 4px 12px; } "
                          "QPushButton:checked { background: %5; color: %6; border-color: %5; }")
        .arg(name(c.background), name(c.label), QString::number(c.borderWidth), name(c.border),
             name(c.selectedBackground), name(c.selectedLabel));
}

} // namespace

// _model is declared before the widgets in the class, so it is already constructed when _list is
// handed it here.
ListColumn::ListColumn(MailWindowState &state, const WindowDoors &doors, QWidget *parent)
    : QWidget(parent), _state(state), _doors(doors), _search(new QLineEdit(this)), _chips(new QWidget(this)),
      _selectionBar(new SelectionToolbar(state, this)), _stack(new QStackedWidget(this)), _list(new MessageListView(_model, _stack)),
      _empty(new EmptyPlaceholder(_stack)), _drafts(new QListWidget(_stack)), _draftsEmpty(new EmptyPlaceholder(_stack))
{
    setObjectName(QStringLiteral("listColumn"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    _search->setObjectName(QStringLiteral("searchBox"));
    // The style's own clear button is off so the custom close action below, shown only while text
    // is typed (see refresh), takes its place.
    _search->setClearButtonEnabled(false);
    _search->addAction(paletteGlyphIcon(Glyph::search), QLineEdit::LeadingPosition);
    _clear = _search->addAction(paletteGlyphIcon(Glyph::close), QLineEdit::TrailingPosition);
    _clear->setObjectName(QStringLiteral("clearSearch"));
    _clear->setToolTip(QStringLiteral("Clear search"));
    _clear->setText(QStringLiteral("Clear search"));
    // A second trailing action in the highlight colour; refresh shows it only with typed text, a
    // selected account and outside the drafts.
    _online = _search->addAction(paletteGlyphIcon(Glyph::search, QPalette::Highlight), QLineEdit::TrailingPosition);
    _online->setObjectName(QStringLiteral("searchOnline"));
    _online->setToolTip(QStringLiteral("Search this folder online"));
    _online->setText(QStringLiteral("Search this folder online"));
    connect(_clear, &QAction::triggered, this, [this] { _search->clear(); });
    connect(_online, &QAction::triggered, this, [this] {
        // The door may be empty; without it the action does nothing.
        if (_doors.onlineSearch)
            _doors.onlineSearch(_search->text());
    });
    // Every edit goes into the state; refresh writes the state's text back under a signal blocker,
    // so this handler does not loop.
    connect(_search, &QLineEdit::textChanged, this,
            [this](const QString &text) { _state.messageListState().setSearchText(text); });
    // Enter searches online under the same conditions in which refresh shows _online visible and
    // enabled: a door, not busy, an account selected, not in drafts and non-blank text.
    connect(_search, &QLineEdit::returnPressed, this, [this] {
        if (_doors.onlineSearch && !_state.workspace().busy() && _state.workspace().workspaceAccounts().selected() &&
            !_state.workspace().mailboxView().showsLocalDrafts() && !_search->text().trimmed().isEmpty())
            _doors.onlineSearch(_search->text());
    });
    column->addWidget(_search);

    buildChips();
    column->addWidget(_chips);

    column->addWidget(_selectionBar);

    _empty->setObjectName(QStringLiteral("listEmpty"));
    _drafts->setObjectName(QStringLiteral("draftList"));
    _draftsEmpty->setObjectName(QStringLiteral("draftsEmpty"));
    _stack->addWidget(_list);
    _stack->addWidget(_empty);
    _stack->addWidget(_drafts);
    _stack->addWidget(_draftsEmpty);
    // Stretch 1 gives the stack all height left under the search box, chips and selection bar.
    column->addWidget(_stack, 1);

    // The open runs as a task handed to async::spawn, so the click handler returns at once.
    connect(_list, &MessageListView::openRequested, this,
            [this](const MailItem &item) { async::spawn(_state.messageReader().openMessage(item)); });
    connect(_list, &MessageListView::selectionToggled, this,
            [this](const MailItem &item) { _state.messageListState().toggleSelection(item); });
    connect(_list, &MessageListView::starRequested, this, [this](const MailItem &item) {
        // The star is flipped: the item's current starred value is negated before the flag call.
        async::spawn(_state.messageActions().flag(item, std::nullopt, !item.starred()));
    });
    // A permanent removal deletes at once; otherwise the item is moved to the trash found among
    // the folders, and nothing happens when there is none.
    connect(_list, &MessageListView::removeRequested, this, [this](const MailItem &item, bool permanently) {
        if (permanently) {
            async::spawn(_state.messageActions().deletePermanently(item));
        } else if (const std::optional<MailFolder> trash =
                       selectableTrash(_state.workspace().mailboxView().folders())) {
            async::spawn(_state.messageActions().move(item, trash->path()));
        }
    });
    connect(_list, &MessageListView::loadOlderRequested, this,
            [this] { async::spawn(_state.messageListState().loadOlder()); });
    // Pull to refresh belongs to the narrow layout.
    connect(_list, &MessageListView::pulled, this, [this] {
        // _narrow is set by refresh, so in the wide layout a pull is ignored.
        if (_narrow)
            async::spawn(_state.workspace().periodicMailRefresh().pull());
    });
    connect(_drafts, &QListWidget::itemClicked, this, [this](QListWidgetItem *row) {
        // Rows are built one per visible draft in order, so the row index is the draft's index;
        // the bounds check covers a list that changed since the rows were built.
        const int index = _drafts->row(row);
        const QList<Draft> drafts = _state.messageListState().visibleDrafts();
        if (_doors.compose && index >= 0 && index < drafts.size())
            _doors.compose({.draft = drafts[index]});
    });
}

void ListColumn::buildChips()
{
    auto *row = new QHBoxLayout(_chips);
    row->setContentsMargins(4, 0, 4, 0);
    // One chip is always the chosen one: clicking it again leaves it chosen
    // (the filter does not change, so no redraw would restore it).
    auto *group = new QButtonGroup(_chips);
    // The lambda captures row and group by reference and is only called inside this function.
    const auto chip = [&](const QString &name, const QString &text, MailWindowState::Chip value) {
        auto *button = new QPushButton(text, _chips);
        button->setObjectName(name);
        button->setCheckable(true);
        group->addButton(button);
        // A click only reports the choice; every chip's checked state is set again from the state
        // in refresh.
        connect(button, &QPushButton::clicked, this, [this, value] { _state.messageListState().chooseChip(value); });
        row->addWidget(button);
        return button;
    };
    _all = chip(QStringLiteral("chipAll"), QStringLiteral("All"), MailWindowState::Chip::all);
    _unread = chip(QStringLiteral("chipUnread"), QStringLiteral("Unread"), MailWindowState::Chip::unread);
    _starred = chip(QStringLiteral("chipStarred"), QStringLiteral("Starred"), MailWindowState::Chip::starred);
    _select = new QToolButton(_chips);
    _select->setObjectName(QStringLiteral("selectButton"));
    _select->setIcon(paletteGlyphIcon(Glyph::select));
    _select->setToolTip(QStringLiteral("Select messages"));
    // The button shows only an icon, so its tooltip doubles as the name read by assistive tools.
    _select->setAccessibleName(_select->toolTip());
    _select->setAutoRaise(true);
    connect(_select, &QToolButton::clicked, this, [this] { _state.messageListState().startSelection(); });
    row->addWidget(_select);
    // The stretch pushes the loaded count to the right end of the row.
    row->addStretch();
    _count = new QLabel(_chips);
    _count->setObjectName(QStringLiteral("loadedCount"));
    row->addWidget(_count);
}

void ListColumn::refresh(const WindowTheme &theme, bool narrow)
{
    // Kept for the pull handler wired in the constructor.
    _narrow = narrow;
    // Over a palette's picture the column is one solid panel like its list:
    // see-through gaps between the search box, the chips and the list would
    // show slivers of the picture.
    setBackgroundRole(_list->viewport()->backgroundRole());
    // The column paints its own background only when the theme has a picture behind it.
    setAutoFillBackground(theme.palette.backgroundImage.has_value());
    WorkspaceState &w = _state.workspace();
    const bool drafts = w.mailboxView().showsLocalDrafts();
    const bool busy = w.busy();
    // Writing only on a difference keeps the cursor while typing; the blocker stops textChanged
    // from sending the same text back into the state.
    if (_search->text() != w.mailboxView().searchText()) {
        const QSignalBlocker quiet(_search);
        _search->setText(w.mailboxView().searchText());
    }
    _search->setPlaceholderText(drafts ? QStringLiteral("Search drafts") : QStringLiteral("Search loaded messages"));
    const bool typed = !w.mailboxView().searchText().trimmed().isEmpty();
    _clear->setVisible(typed);
    // The online action appears only with typed text, an account selected and outside drafts,
    // matching the Enter handler.
    _online->setVisible(typed && w.workspaceAccounts().selected() && !drafts);
    _online->setEnabled(!busy && bool(_doors.onlineSearch));

    const QList<MailItem> visible = _state.messageListState().visibleMessages();
    // The chips and the selection bar take turns in one place; in drafts both are hidden.
    _chips->setVisible(!drafts && !w.mailboxView().selectionMode());
    _selectionBar->setVisible(!drafts && w.mailboxView().selectionMode());
    if (w.mailboxView().selectionMode())
        _selectionBar->refresh();
    const QString chips = chipStyle(choiceChipColors(theme));
    // Setting a sheet re-styles the widget, so the same text is not applied again on every
    // refresh.
    if (chips != _chipStyle) {
        _chipStyle = chips;
        for (QPushButton *chip : {_all, _unread, _starred})
            chip->setStyleSheet(chips);
    }
    _all->setChecked(!_state.messageListState().unreadOnly() && !_state.messageListState().starredOnly());
    _unread->setChecked(_state.messageListState().unreadOnly());
    _starred->setChecked(_state.messageListState().starredOnly());
    // Selection can start only when not busy and at least one message is visible.
    _select->setEnabled(!busy && !visible.isEmpty());
    // The count is of all loaded messages, not the filtered ones: with 50 loaded and 3 unread
    // under Unread it still reads 50.
    _count->setText(QString::number(w.mailboxView().messages().size()));

    const QColor muted = theme.scheme.onSurfaceVariant;
    if (drafts) {
        const QList<Draft> shown = _state.messageListState().visibleDrafts();
        if (shown.isEmpty()) {
            // A search that normalises to nothing counts as no search, so the placeholder says "No
            // drafts" rather than "No matches".
            const bool searching = !normalisedSearch(w.mailboxView().searchText()).isEmpty();
            _draftsEmpty->show(Glyph::draft, searching ? QStringLiteral("No matches") : QStringLiteral("No drafts"),
                               searching ? QStringLiteral("Try another word or address.")
                                         : QStringLiteral("Saved messages appear here."),
                               theme.scheme.outline, muted);
            _stack->setCurrentWidget(_draftsEmpty);
            return;
        }
        // Deleting is offered only when not busy and a delete door exists.
        showDrafts(shown, muted, !busy && bool(_doors.deleteDraft));
        _stack->setCurrentWidget(_drafts);
        return;
    }
    if (visible.isEmpty()) {
        // The state supplies title and message; an offline state swaps the inbox glyph for the
        // cloud one.
        const EmptyListState empty = _state.messageListState().emptyState();
        _empty->show(empty.offline ? Glyph::cloudOff : Glyph::inbox, empty.title, empty.message, theme.scheme.outline,
                     muted);
        _stack->setCurrentWidget(_empty);
        return;
    }
    MessageListContents contents =
        MessageListModel::contentsOf(visible, w.mailboxView().folders(), w, _state.messageListState().footer(),
                                     theme.compact, w.clock().now(), QTimeZone::systemTimeZone());
    // The contents record whether a picture lies behind the list.
    contents.picture = theme.palette.backgroundImage.has_value();
    _list->delegate().setColors({theme.scheme.primary, theme.scheme.primaryContainer, theme.scheme.surface,
                                 theme.scheme.onSurface, muted, theme.scheme.outlineVariant});
    // When setContents reports false, the viewport is repainted here so the delegate colours just
    // set still reach the rows.
    if (!_model.setContents(std::move(contents)))
        _list->viewport()->update();
    // Scrolls to the top only when the folder changes, so other refreshes keep the scroll
    // position.
    if (_shownFolder != w.mailboxView().currentFolder()) {
        _shownFolder = w.mailboxView().currentFolder();
        _list->scrollToTop();
    }
    _stack->setCurrentWidget(_list);
}

// A row of the drafts list is a widget of its own, so the list is rebuilt
// only when the drafts it shows or their colour change: a sync pass
// announces a change for every draft it touches, and rebuilding a hundred
// rows for each would hold the window for the whole pass.
void ListColumn::showDrafts(const QList<Draft> &shown, const QColor &muted, bool canDelete)
{
    // Rows are rebuilt only when the drafts or the muted colour differ from the last build.
    if (shown != _shownDrafts || muted != _shownDraftsColour) {
        _drafts->clear();
        for (const Draft &draft : shown) {
            // Subject and recipient are cut to 300 characters; empty ones get a fixed wording.
            const QString title = draft.subject().isEmpty() ? QStringLiteral("Untitled draft") : draft.subject().left(300);
            const QString to = draft.to().isEmpty() ? QStringLiteral("No recipient") : draft.to().left(300);
            auto *item = new QListWidgetItem(_drafts);
            auto *row = new QWidget(_drafts);
            row->setObjectName(QStringLiteral("draftRow"));
            auto *layout = new QHBoxLayout(row);
            auto *icon = new QLabel(row);
            icon->setPixmap(glyphIcon(Glyph::draft, muted).pixmap(20, 20));
            layout->addWidget(icon);
            auto *texts = new QVBoxLayout;
            // Plain text format shows any markup in a subject literally.
            for (const QString &text : {title, to}) {
                auto *label = new QLabel(row);
                label->setTextFormat(Qt::PlainText);
                label->setText(text);
                texts->addWidget(label);
            }
            // The loop adds the title first and the recipient second, which these indexes rely on.
            texts->itemAt(0)->widget()->setObjectName(QStringLiteral("draftTitle"));
            texts->itemAt(1)->widget()->setObjectName(QStringLiteral("draftRecipient"));
            layout->addLayout(texts, 1);
            auto *remove = new QToolButton(row);
            remove->setObjectName(QStringLiteral("deleteDraftButton"));
            remove->setIcon(glyphIcon(Glyph::trash, muted));
            remove->setToolTip(QStringLiteral("Delete draft"));
            remove->setAccessibleName(remove->toolTip());
            remove->setAutoRaise(true);
            // The draft is captured by value, so each button deletes the draft its row was built
            // for even after the cache changes.
            connect(remove, &QToolButton::clicked, this, [this, draft] {
                if (_doors.deleteDraft)
                    _doors.deleteDraft(draft);
            });
            layout->addWidget(remove);
            // The item takes the row widget's size hint, or the list would not know the row's
            // height.
            item->setSizeHint(row->sizeHint());
            _drafts->setItemWidget(item, row);
        }
        _shownDrafts = shown;
        _shownDraftsColour = muted;
    }
    // Enabled state is applied on every call, rebuilt or not, since busy and the door change
    // without the drafts changing.
    for (QToolButton *remove : _drafts->findChildren<QToolButton *>(QStringLiteral("deleteDraftButton")))
        remove->setEnabled(canDelete);
}

} // namespace veltrano::ui
