#include "ui/theme/application_theme.h"

#include "support/async_test.h"
#include "ui/theme/app_assets.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QProxyStyle>

#include <gtest/gtest.h>

namespace veltrano {
namespace {

// Counts the palette changes the application sends to a widget.
class PaletteChanges : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::PaletteChange)
            ++count;
        return false;
    }
};

// A window made after the theme was applied, with no parent to inherit
// from, is drawn in the theme in both modes; applying the theme a redraw
// already applied changes nothing.
TEST(ApplicationTheme, EveryWindowTakesTheThemeAndARepeatCostsNothing)
{
    for (const bool dark : {true, false}) {
        DeviceAppearance appearance;
        appearance.dark = dark;
        const WindowTheme theme = windowTheme(appearance);
        applyApplicationTheme(theme);
        EXPECT_EQ(applicationTheme().pageBackground, theme.pageBackground);
        const auto *style = qobject_cast<QProxyStyle *>(QApplication::style());
        ASSERT_NE(style, nullptr);
        EXPECT_EQ(style->baseStyle()->name().toLower(), "fusion");

        QDialog dialog;
        EXPECT_EQ(dialog.palette().color(QPalette::Window), theme.pageBackground) << dark;
        EXPECT_EQ(dialog.palette().color(QPalette::WindowText), theme.scheme.onSurface) << dark;
        EXPECT_EQ(dialog.palette().color(QPalette::Base), theme.scheme.surfaceContainerLowest) << dark;
        if (AppAssets::loadFonts())
            EXPECT_EQ(dialog.font().families().value(0), QLatin1String(AppAssets::fontFamily));

        PaletteChanges changes;
        dialog.installEventFilter(&changes);
        applyApplicationTheme(theme);
        EXPECT_TRUE(test::drainPostedEvents());
        EXPECT_EQ(changes.count, 0) << "the same theme again changed the palette";
        applyApplicationTheme(windowTheme(DeviceAppearance{.dark = !dark}));
        EXPECT_TRUE(test::drainPostedEvents());
        EXPECT_GT(changes.count, 0) << "another theme did not reach an open window";
    }
}

} // namespace
} // namespace veltrano
