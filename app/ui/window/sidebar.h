#pragma once
// The navigation panel: header, Compose, the account area, the folder tiles
// with role icons and unread badges, Drafts, New folder and the lower
// entries. Rebuilt from the state on every redraw; it keeps nothing.
//
// Object names: "sidebar" ("drawerSidebar" in the drawer), the product
// name "workspaceTitle"; tiles "folderTile" (properties "path" and "depth",
// the nesting level), "draftsTile",
// "newFolderTile"; badges "countBadge"; "composeButton",
// "connectAccountButton", "accountChoice" (permanent form), "accountButton"
// (drawer form), "aboutButton", "sidebarFooter".

#include "ui/window/window_doors.h"

#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace veltrano {
class MailWindowState;
struct AppPalette;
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
    void act(const std::function<void()> &action);

    MailWindowState &_state;
    const WindowDoors &_doors;
    bool _drawer;
    std::function<void()> _closeDrawer;
    QWidget *_content = nullptr;
};

} // namespace veltrano::ui
