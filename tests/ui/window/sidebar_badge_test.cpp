#include "window_fixture.h"

#include "ui/theme/tonal_palette.h"

#include <QPushButton>

#include <algorithm>

namespace veltrano::test {
namespace {

using SidebarBadgeTest = WindowFixture;

// The chosen folder's unread count, in every palette and mode, stands out
// from the selected row's fill as drawn (3:1, what WCAG 2 asks of bold
// large text; the count is bold).
TEST_F(SidebarBadgeTest, TheChosenFoldersCountReadsOnItsSelectionInEveryPaletteAndMode)
{
    show({});
    inEveryPaletteAndMode([this](const AppPalette &palette, bool) {
        QPushButton *inbox = nullptr;
        for (QPushButton *tile : view->findChildren<QPushButton *>("folderTile")) {
            if (tile->isVisibleTo(view.get()) && tile->property("path") == "INBOX")
                inbox = tile;
        }
        ASSERT_NE(inbox, nullptr);
        ASSERT_TRUE(inbox->isChecked()) << "the inbox is the chosen folder";
        auto *badge = inbox->findChild<QLabel *>("countBadge");
        ASSERT_NE(badge, nullptr);
        ASSERT_EQ(badge->text(), "3");

        const QImage drawn = view->grab(QRect(inbox->mapTo(view.get(), QPoint(0, 0)), inbox->size())).toImage();
        const QColor fill = drawn.pixelColor(2, inbox->height() / 2);
        ASSERT_EQ(fill, palette.navigationSelected) << fill.name().toStdString();
        double strongest = 1.0;
        const QRect count = badge->geometry();
        for (int y = count.top(); y <= count.bottom(); ++y) {
            for (int x = count.left(); x <= count.right(); ++x)
                strongest = std::max(strongest, contrastRatio(drawn.pixelColor(x, y), fill));
        }
        EXPECT_GE(strongest, 3.0);
    });
}

} // namespace
} // namespace veltrano::test
