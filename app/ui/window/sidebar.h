#pragma once
// The navigation panel: header, Compose, the account area, the folder tiles
// with role icons and unread badges, Drafts, New folder and the lower
// entries. Rebuilt from the state at every redraw that changes which entries
// it holds or how they read; a redraw that changes only the busy flag, the
// chosen folder or the mail status updates the built entries in place (a
// folder click changes those three, and a rebuild costs a frame).
//
// The folder part scrolls ("sidebarScroll"); the lower entries and the
// mail status stand under it ("sidebarFoot").
//
// Object names: "sidebar" ("drawerSidebar" in the drawer), the product
// name "workspaceTitle"; tiles "folderTile" (properties "path" and "depth",
// the nesting level), "draftsTile",
// "newFolderTile"; badges "countBadge"; "composeButton",
// "connectAccountButton", "accountChoice" (permanent form), "accountButton"
// (drawer form), "aboutButton", "sidebarFooter".

#include "domain/client_account.h"
#include "ui/theme/app_palette.h"
#include "ui/window/window_doors.h"
#include "ui/window/window_icons.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QHBoxLayout;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace veltrano {
class MailWindowState;
}

namespace veltrano::ui {

class Sidebar : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 224;
    // Room kept for the panel's scroll bar when the height of a wrapped
    // entry is worked out.
    static constexpr int kScrollBarAllowance = 16;

    // In the drawer form `closeDrawer` runs before every action; the
    // account button's picker runs it only once an account was chosen.
    Sidebar(MailWindowState &state, const WindowDoors &doors, bool drawer, std::function<void()> closeDrawer,
            QWidget *parent = nullptr);

    void refresh(const AppPalette &palette);

private:
    // What decides which entries the panel holds and how they read: a
    // change rebuilds it.
    struct Built {
        AppPalette palette;
        bool accountStoreFailed = false;
        QList<ClientAccount> accounts;
        std::optional<ClientAccount> selected;
        QList<MailFolder> folders;
        qsizetype drafts = 0;
        bool operator==(const Built &) const = default;
    };
    // What the built entries take in place.
    struct Live {
        bool busy = false;
        QString currentFolder;
        bool localDrafts = false;
        QString mailStatus;
        bool operator==(const Live &) const = default;
    };
    // A folder tile ("path" empty for the Drafts tile), drawn selected or not.
    struct Tile {
        QPointer<QPushButton> button;
        QPointer<QLabel> icon;
        QPointer<QLabel> title;
        Glyph glyph = Glyph::folder;
        QString path;
        bool drafts = false;
        std::optional<bool> drawnSelected;
        QPointer<QLabel> badge; // the count, when the row shows one
    };
    // The built entries that follow the live state.
    struct LiveEntries {
        std::vector<std::pair<QPointer<QWidget>, bool>> enabledWhenIdle;
        std::vector<Tile> tiles;
        QPointer<QLabel> footer;
        QPointer<QPushButton> backup;
    };

    // The panel's column while it is built, and the colours its entries
    // share.
    struct Column {
        QWidget *content;
        QVBoxLayout *layout;
        const AppPalette &palette;
    };

    Built builtFrom(const AppPalette &palette) const;
    Live liveFrom() const;
    // Builds the panel anew: the header with Compose, the account area, the
    // folder tiles, the places (settings, backup, sync) and the footer.
    void build(const AppPalette &palette);
    void addHeader(const Column &column);
    void addAccountArea(const Column &column);
    void addFolderTiles(const Column &column);
    void addPlaces(const Column &column);
    void addBackupEntry(const Column &column);
    // A small muted label (the MAILBOX caption, the footer).
    QLabel *smallLabel(const Column &column, const QString &text);
    // An entry: a flat button with an icon, enabled only with its door.
    QPushButton *entry(const Column &column, const QString &text, Glyph glyph, const std::function<void()> &door,
                       bool enabled);
    // A folder tile ("path" empty for the Drafts tile), drawn selected or
    // not by applyLive(); its row takes a badge or the options button.
    std::pair<QPushButton *, QHBoxLayout *> tile(const Column &column, const QString &label, Glyph glyph,
                                                 const QString &path, bool drafts, bool enabled, int indent = 0);
    // Rename and delete for a folder without a role.
    QToolButton *folderOptions(const MailFolder &folder, const QString &label, const AppPalette &palette,
                               QWidget *tileButton);
    void applyLive();
    void act(const std::function<void()> &action);

    MailWindowState &_state;
    const WindowDoors &_doors;
    bool _drawer;
    std::function<void()> _closeDrawer;
    QWidget *_content = nullptr;
    std::optional<Built> _built;
    Live _live;
    LiveEntries _entries;
    // The foot now in the layout; one taken out waits for its deletion.
    QPointer<QWidget> _foot;
};

} // namespace veltrano::ui
