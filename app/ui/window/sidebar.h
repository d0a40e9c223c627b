#pragma once
// The navigation panel: header, Compose, the account area, the folder tiles
// with role icons and unread badges, Drafts, New folder and the lower
// entries. Rebuilt from the state at every redraw that changes what it
// shows; it keeps nothing else.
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

#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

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
    // Everything the panel shows, as of its last build.
    struct Shown {
        AppPalette palette;
        bool busy = false;
        bool accountStoreFailed = false;
        QList<ClientAccount> accounts;
        std::optional<ClientAccount> selected;
        QList<MailFolder> folders;
        QString currentFolder;
        bool localDrafts = false;
        qsizetype drafts = 0;
        QString mailStatus;
        bool operator==(const Shown &) const = default;
    };

    Shown shownFrom(const AppPalette &palette) const;
    void act(const std::function<void()> &action);

    MailWindowState &_state;
    const WindowDoors &_doors;
    bool _drawer;
    std::function<void()> _closeDrawer;
    QWidget *_content = nullptr;
    std::optional<Shown> _shown;
};

} // namespace veltrano::ui
