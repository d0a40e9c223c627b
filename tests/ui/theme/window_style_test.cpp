#include "ui/theme/application_theme.h"
#include "ui/theme/tonal_palette.h"

#include <QCheckBox>
#include <QStyleOptionButton>

#include <gtest/gtest.h>

#include <algorithm>

namespace veltrano {
namespace {

// An unchecked check box in the window theme of every palette, light and
// dark: each edge of its box stands out from the page around it (3:1, the
// least WCAG 2 asks of a control's outline), so a person sees a box to tick.
TEST(WindowStyle, AnUncheckedBoxIsOutlinedAgainstThePageInEveryPaletteAndMode)
{
    for (const AppPalette &palette : appPalettes()) {
        for (const bool dark : {false, true}) {
            SCOPED_TRACE(palette.id.toStdString() + (dark ? " dark" : " light"));
            const WindowTheme theme = windowTheme(DeviceAppearance{.dark = dark, .theme = palette.id});
            applyApplicationTheme(theme);
            QWidget page;
            page.setAutoFillBackground(true);
            auto *box = new QCheckBox(QStringLiteral("Compact message list"), &page);
            box->move(8, 8);
            box->adjustSize();
            page.resize(box->width() + 16, box->height() + 16);
            ASSERT_FALSE(box->isChecked());

            QStyleOptionButton option;
            option.initFrom(box);
            const QRect indicator =
                box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box).translated(box->pos());
            ASSERT_GE(indicator.width(), 8);
            const QImage drawn = page.grab().toImage();
            const QPoint middle = indicator.center();
            double weakest = 21.0;
            for (const QPoint edge : {QPoint(indicator.left(), middle.y()), QPoint(indicator.right(), middle.y()),
                                      QPoint(middle.x(), indicator.top()), QPoint(middle.x(), indicator.bottom())})
                weakest = std::min(weakest, contrastRatio(drawn.pixelColor(edge), theme.pageBackground));
            EXPECT_GE(weakest, 3.0);
        }
    }
}

} // namespace
} // namespace veltrano
