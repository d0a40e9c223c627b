#include "ui/theme/application_theme.h"

#include "ui/theme/app_assets.h"
#include "ui/theme/window_style.h"

#include <QApplication>
#include <QFont>

namespace veltrano {

namespace {

WindowTheme &applied()
{
    static WindowTheme theme = windowTheme(DeviceAppearance{});
    return theme;
}

} // namespace

void applyApplicationFont()
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()) || !AppAssets::loadFonts())
        return;
    const QString family = QLatin1String(AppAssets::fontFamily);
    QFont font = QApplication::font();
    if (font.families() == QStringList{family})
        return;
    font.setFamilies({family});
    QApplication::setFont(font);
}

void applyApplicationTheme(const WindowTheme &theme)
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    applied() = theme;
    applyApplicationFont();
    // Fusion (under WindowStyle) draws buttons, fields, lists and menus from
    // the palette; native styles keep parts of their own colours, which would
    // put light controls on a dark page.
    if (!qobject_cast<WindowStyle *>(QApplication::style()))
        QApplication::setStyle(new WindowStyle);
    const QPalette palette = widgetPalette(theme);
    // Setting the palette repolishes every widget; a redraw with the same
    // theme must cost nothing.
    if (QApplication::palette() != palette)
        QApplication::setPalette(palette);
}

const WindowTheme &applicationTheme() { return applied(); }

} // namespace veltrano
