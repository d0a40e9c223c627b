#include "ui/theme/application_theme.h"
#include "ui/theme/tonal_palette.h"

#include <QCheckBox>
#include <QRadioButton>
#include <QStyleOptionButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace veltrano {
namespace {

struct Indicator {
    const char *kind;
    std::function<QAbstractButton *(QWidget *)> make;
    QStyle::SubElement element;
};

// An unchecked check box and radio button in the window theme of every
// palette, light and dark: each edge of the box or ring stands out from the
// page around it (3:1, the least WCAG 2 asks of a control's outline), so a
// person sees a control to tick.
TEST(WindowStyle, AnUncheckedBoxIsOutlinedAgainstThePageInEveryPaletteAndMode)
{
    const Indicator indicators[] = {
        {"check box", [](QWidget *page) { return new QCheckBox(QStringLiteral("Compact message list"), page); },
         QStyle::SE_CheckBoxIndicator},
        {"radio button", [](QWidget *page) { return new QRadioButton(QStringLiteral("Keep this device's draft"), page); },
         QStyle::SE_RadioButtonIndicator},
    };
    for (const Indicator &kind : indicators) {
        for (const AppPalette &palette : appPalettes()) {
            for (const bool dark : {false, true}) {
                SCOPED_TRACE(std::string(kind.kind) + " " + palette.id.toStdString() + (dark ? " dark" : " light"));
                const WindowTheme theme = windowTheme(DeviceAppearance{.dark = dark, .theme = palette.id});
                applyApplicationTheme(theme);
                QWidget page;
                page.setAutoFillBackground(true);
                QAbstractButton *box = kind.make(&page);
                box->move(8, 8);
                box->adjustSize();
                page.resize(box->width() + 16, box->height() + 16);
                ASSERT_FALSE(box->isChecked());

                QStyleOptionButton option;
                option.initFrom(box);
                const QRect indicator =
                    box->style()->subElementRect(kind.element, &option, box).translated(box->pos());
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
}

} // namespace
} // namespace veltrano
