#include "ui/theme/app_assets.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

namespace veltrano {

namespace {

// The font database may be written from any thread.
bool addBundledFonts()
{
    bool any = false;
    const QDir fonts(QStringLiteral(":/assets/fonts"));
    for (const QString &name : fonts.entryList({QStringLiteral("*.otf")}, QDir::Files))
        any = QFontDatabase::addApplicationFont(fonts.filePath(name)) >= 0 || any;
    return any;
}

// The one load of the process; touched on the UI thread only.
QFuture<bool> &fontLoad()
{
    static QFuture<bool> load;
    return load;
}

} // namespace

void AppAssets::startLoadingFonts()
{
    QFuture<bool> &load = fontLoad();
    if (!load.isValid())
        load = QtConcurrent::run(addBundledFonts);
}

bool AppAssets::loadFonts()
{
    startLoadingFonts();
    return fontLoad().result();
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
