/*
 * Shows a two-row bar for the message list's multi-selection: a cancel button and the selected
 * count above archive, trash, read, spam and More buttons. The constructor connects each button
 * once. refresh redresses the buttons from the current batch and selection folders. It also stores
 * in the trash and read buttons' properties the mode their click handlers read at click time.
 * refresh rebuilds the More menu through buildMenu too, so labels and menu reflect the state as of
 * the last refresh. Every action runs the state's batch operations through async::spawn.
 */
#include "ui/window/selection_toolbar.h"

#include "core/async/spawn.h"
#include "ui/window/window_icons.h"
#include "ui/workspace/mail_window_state.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace veltrano::ui {

namespace {


// The tooltip doubles as the accessible name, so the longer description is what assistive tools
// receive.
void dress(QToolButton *button, Glyph glyph, const QString &label, const QString &tooltip)
{
    button->setIcon(paletteGlyphIcon(glyph));
    button->setText(label);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
}

} // namespace

SelectionToolbar::SelectionToolbar(MailWindowState &state, QWidget *parent)
    : QWidget(parent), _state(state), _close(new QToolButton(this)), _count(new QLabel(this)),
      _menu(new QMenu(this))
{
    setObjectName(QStringLiteral("selectionBar"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(8, 0, 8, 0);
    column->setSpacing(2);

    auto *first = new QHBoxLayout;
    _close->setObjectName(QStringLiteral("cancelSelection"));
    _close->setIcon(paletteGlyphIcon(Glyph::close));
    _close->setToolTip(QStringLiteral("Cancel selection"));
    _close->setAccessibleName(_close->toolTip());
    _close->setAutoRaise(true);
    connect(_close, &QToolButton::clicked, this, [this] { _state.messageListState().cancelSelection(); });
    _count->setObjectName(QStringLiteral("selectedCount"));
    first->addWidget(_close);
    first->addWidget(_count, 1);
    column->addLayout(first);

    auto *second = new QHBoxLayout;
    second->setSpacing(2);
    _archive = action(QStringLiteral("selectionArchive"));
    _trash = action(QStringLiteral("selectionTrash"));
    _read = action(QStringLiteral("selectionRead"));
    _spam = action(QStringLiteral("selectionSpam"));
    _more = action(QStringLiteral("selectionMore"));
    dress(_more, Glyph::more, QStringLiteral("More"), QStringLiteral("Selected message actions"));
    _more->setMenu(_menu);
    _more->setPopupMode(QToolButton::InstantPopup);
    // A stretch of 1 on each expanding button shares the row equally among the five.
    for (QToolButton *button : {_archive, _trash, _read, _spam, _more})
        second->addWidget(button, 1);
    column->addLayout(second);

    connect(_archive, &QToolButton::clicked, this,
            [this] { async::spawn(_state.messageActions().batchMove(QStringLiteral("archive"))); });
    connect(_spam, &QToolButton::clicked, this,
            [this] { async::spawn(_state.messageActions().batchMove(QStringLiteral("junk"))); });
    connect(_trash, &QToolButton::clicked, this, [this] {
        // One connection serves both modes: refresh sets "permanent" when the selection is in
        // trash, and the click chooses permanent deletion or a move to trash from it.
        if (_trash->property("permanent").toBool())
            async::spawn(_state.messageActions().batchDeletePermanently());
        else
            async::spawn(_state.messageActions().batchMove(QStringLiteral("trash")));
    });
    connect(_read, &QToolButton::clicked, this, [this] {
        // "markRead" is set by refresh and is true while any selected item is unread.
        async::spawn(_state.messageActions().batchFlag(_read->property("markRead").toBool(), std::nullopt));
    });
}

QToolButton *SelectionToolbar::action(const QString &name)
{
    // Creates a text-under-icon button that expands horizontally; its icon and text come later
    // from dress in refresh.
    auto *button = new QToolButton(this);
    button->setObjectName(name);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    button->setAutoRaise(true);
    return button;
}

void SelectionToolbar::refresh()
{
    const QList<MailItem> items = _state.messageListState().batchItems();
    const bool busy = _state.workspace().busy();
    const bool selected = !items.isEmpty();
    // With any unread item the action marks all read, otherwise unread. Three selected with one
    // unread gives Read; an empty selection gives Unread, disabled below.
    const bool anyUnread = std::any_of(items.begin(), items.end(), [](const MailItem &item) { return !item.read(); });
    const MailWindowState::SelectionFolders folders = _state.messageActions().selectionFolders();

    _close->setEnabled(!busy);
    _count->setText(QStringLiteral("%1 selected").arg(items.size()));
    dress(_archive, Glyph::archive, QStringLiteral("Archive"), QStringLiteral("Archive selected"));
    // Archive, trash and spam are hidden when the matching folder is absent from the selection
    // folders.
    _archive->setVisible(folders.archive.has_value());
    if (folders.inTrash)
        dress(_trash, Glyph::deleteForever, QStringLiteral("Delete"), QStringLiteral("Delete selected permanently"));
    else
        dress(_trash, Glyph::trash, QStringLiteral("Trash"), QStringLiteral("Move selected to Trash"));
    _trash->setProperty("permanent", folders.inTrash);
    _trash->setVisible(folders.trash.has_value());
    if (anyUnread)
        dress(_read, Glyph::markRead, QStringLiteral("Read"), QStringLiteral("Mark selected read"));
    else
        dress(_read, Glyph::markUnread, QStringLiteral("Unread"), QStringLiteral("Mark selected unread"));
    _read->setProperty("markRead", anyUnread);
    dress(_spam, Glyph::report, QStringLiteral("Spam"), QStringLiteral("Mark selected as Spam"));
    _spam->setVisible(folders.junk.has_value());
    // These actions need an idle workspace and a non-empty selection.
    for (QToolButton *button : {_archive, _trash, _read, _spam})
        button->setEnabled(!busy && selected);
    // More stays enabled with nothing selected because its Select all shown entry is always
    // enabled.
    _more->setEnabled(!busy);
    buildMenu(anyUnread, selected);
}

void SelectionToolbar::buildMenu(bool anyUnread, bool selected)
{
    // Clearing drops the previous entries before new ones are added, so the menu matches this
    // refresh.
    _menu->clear();
    const MailWindowState::SelectionFolders folders = _state.messageActions().selectionFolders();
    const auto entry = [&](const QString &value, Glyph glyph, const QString &text, bool enabled,
                           std::function<void()> effect) {
        QAction *added = _menu->addAction(paletteGlyphIcon(glyph), text);
        added->setObjectName(value);
        added->setEnabled(enabled);
        connect(added, &QAction::triggered, this, std::move(effect));
    };
    MailWindowState &state = _state;
    entry(QStringLiteral("selectAll"), Glyph::select, QStringLiteral("Select all shown"), true,
          [&state] { state.messageListState().selectAllShown(); });
    if (folders.archive)
        entry(QStringLiteral("archive"), Glyph::archive, QStringLiteral("Archive selected"), selected,
              [&state] { async::spawn(state.messageActions().batchMove(QStringLiteral("archive"))); });
    if (folders.trash) {
        if (folders.inTrash)
            entry(QStringLiteral("trash"), Glyph::deleteForever, QStringLiteral("Delete selected permanently"),
                  selected, [&state] { async::spawn(state.messageActions().batchDeletePermanently()); });
        else
            entry(QStringLiteral("trash"), Glyph::trash, QStringLiteral("Move selected to Trash"), selected,
                  [&state] { async::spawn(state.messageActions().batchMove(QStringLiteral("trash"))); });
    }
    entry(QStringLiteral("read"), anyUnread ? Glyph::markRead : Glyph::markUnread,
          anyUnread ? QStringLiteral("Mark selected read") : QStringLiteral("Mark selected unread"), selected,
          [&state, anyUnread] { async::spawn(state.messageActions().batchFlag(anyUnread, std::nullopt)); });
    if (folders.junk)
        entry(QStringLiteral("spam"), Glyph::report, QStringLiteral("Mark selected as Spam"), selected,
              [&state] { async::spawn(state.messageActions().batchMove(QStringLiteral("junk"))); });
    _menu->addSeparator();
    // Star and unstar leave the first argument empty and pass only the second, true or false.
    entry(QStringLiteral("star"), Glyph::starFilled, QStringLiteral("Star selected"), selected,
          [&state] { async::spawn(state.messageActions().batchFlag(std::nullopt, true)); });
    entry(QStringLiteral("unstar"), Glyph::star, QStringLiteral("Remove selected stars"), selected,
          [&state] { async::spawn(state.messageActions().batchFlag(std::nullopt, false)); });
    // A null target moves without naming a folder here, unlike the role-named moves above.
    entry(QStringLiteral("move"), Glyph::move, QStringLiteral("Move selected to folder"), selected,
          [&state] { async::spawn(state.messageActions().batchMove(std::nullopt)); });
}

} // namespace veltrano::ui
