#pragma once
// The mail window's icons, drawn as simple line glyphs in one colour so
// they follow the palette and need no image files.

#include <QColor>
#include <QIcon>
#include <QPalette>

namespace veltrano::ui {

enum class Glyph {
    inbox, send, trash, deleteForever, archive, draft, star, starFilled, report, allInbox, folder,
    compose, add, settings, info, backup, syncLock, manageAccounts, addPerson, createFolder, sort, search,
    close, back, menu, more, reply, replyAll, forward, markRead, markUnread, move, attachment, download,
    refresh, cloudOff, forum, previous, next, sweep, mail, select, check,
};

QIcon glyphIcon(Glyph glyph, const QColor &color, int size = 20);

// The glyph in the application palette's colour `role`, read each time the
// icon is drawn, so it follows a change between light and dark without being
// made again; faded when drawn disabled.
QIcon paletteGlyphIcon(Glyph glyph, QPalette::ColorRole role = QPalette::PlaceholderText);

} // namespace veltrano::ui
