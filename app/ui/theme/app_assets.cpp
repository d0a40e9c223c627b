#include "ui/theme/app_assets.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>

namespace veltrano {

bool AppAssets::loadFonts()
{
    static const bool loaded = [] {
        bool any = false;
        const QDir fonts(QStringLiteral(":/assets/fonts"));
        for (const QString &name : fonts.entryList({QStringLiteral("*.otf")}, QDir::Files))
            any = QFontDatabase::addApplicationFont(fonts.filePath(name)) >= 0 || any;
        return any;
    }();
    return loaded;
}

namespace {

QString resourceText(const char *path)
{
    QFile file{QString::fromLatin1(path)};
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

} // namespace

QString AppAssets::fontLicence() { return resourceText(fontLicencePath); }

QString AppAssets::privacyNotice() { return resourceText(privacyNoticePath); }

} // namespace veltrano
