#include "window_fixture.h"

#include "ui/theme/tonal_palette.h"

#include <QPushButton>

namespace veltrano::test {
namespace {

using FilterChipTest = WindowFixture;

// The pixel of `area` that stands out most from `fill`: a label's ink.
QColor inkOn(const QImage &drawn, const QRect &area, const QColor &fill)
{
    QColor ink = fill;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = drawn.pixelColor(x, y);
            if (contrastRatio(pixel, fill) > contrastRatio(ink, fill))
                ink = pixel;
        }
    }
    return ink;
}

// With Unread chosen, in every palette and mode, the drawn chips tell the
// chosen filter from the others: its fill stands out from an unchosen chip's
// fill and from the row the chips sit on (3:1, the least WCAG 2 asks of a
// control's state against what lies next to it), and each label reads on its
// chip (4.5:1, normal-size text). Garnet Glow's dark mode draws its own
// fixed colours.
TEST_F(FilterChipTest, TheChosenChipStandsOutInEveryPaletteAndMode)
{
    show({});
    inEveryPaletteAndMode([this](const AppPalette &palette, bool dark) {
        auto *all = visible<QPushButton>("chipAll");
        auto *unread = visible<QPushButton>("chipUnread");
        ASSERT_TRUE(all && unread);
        // Chosen, then chosen again, which changes nothing: it stays
        // the chosen one.
        unread->click();
        unread->click();
        settle();
        EXPECT_TRUE(unread->isChecked() && !all->isChecked());

        // The row from the left edge of "All" to the right edge of
        // "Unread", in the coordinates of "All".
        const QPoint origin = all->mapTo(view.get(), QPoint(0, 0));
        const QPoint chosenAt = unread->pos() - all->pos();
        const int gap = chosenAt.x() - all->width();
        ASSERT_GE(gap, 2) << "no row shows between the chips";
        const QImage drawn = view->grab(QRect(origin, QSize(chosenAt.x() + unread->width(), all->height())))
                                 .toImage();
        const int middle = all->height() / 2;
        const QColor unchosenFill = drawn.pixelColor(3, middle);
        const QColor chosenFill = drawn.pixelColor(chosenAt.x() + 3, middle);
        const QColor row = drawn.pixelColor(all->width() + gap / 2, middle);
        const std::string colours = "chosen " + chosenFill.name().toStdString() + ", unchosen " +
                                    unchosenFill.name().toStdString() + ", row " + row.name().toStdString();
        EXPECT_GE(contrastRatio(chosenFill, unchosenFill), 3.0) << colours;
        EXPECT_GE(contrastRatio(chosenFill, row), 3.0) << colours;

        const QRect unchosenLabel = all->rect().adjusted(4, 4, -4, -4);
        const QRect chosenLabel = QRect(chosenAt, unread->size()).adjusted(4, 4, -4, -4);
        const QColor chosenInk = inkOn(drawn, chosenLabel, chosenFill);
        const QColor unchosenInk = inkOn(drawn, unchosenLabel, unchosenFill);
        EXPECT_GE(contrastRatio(chosenInk, chosenFill), 4.5) << chosenInk.name().toStdString() << " on " << colours;
        EXPECT_GE(contrastRatio(unchosenInk, unchosenFill), 4.5)
            << unchosenInk.name().toStdString() << " on " << colours;

        if (palette.id == u"garnet_glow" && dark) {
            EXPECT_EQ(chosenFill.rgba(), 0xFFCEB888u) << colours;
            EXPECT_EQ(unchosenFill.rgba(), 0xFF512433u) << colours;
            EXPECT_EQ(drawn.pixelColor(0, middle).rgba(), 0xFFCEB888u) << "the unchosen chip's border";
            EXPECT_EQ(chosenInk.rgba(), 0xFF3B1720u) << chosenInk.name().toStdString();
            EXPECT_EQ(unchosenInk.rgba(), 0xFFFFFFFFu) << unchosenInk.name().toStdString();
        }
    });
}

} // namespace
} // namespace veltrano::test
