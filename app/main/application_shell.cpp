#include "main/application_shell.h"

#include "core/errors.h"
#include "ui/theme/app_assets.h"
#include "ui/theme/application_theme.h"

#include <QApplication>
#include <QLocale>
#include <QVBoxLayout>

namespace veltrano {

void ApplicationShell::prepareProcess()
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        throw StateError(QStringLiteral("The application needs a widget application object."));
    // All user-facing text is American English, whatever the system's locale.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    AppAssets::startLoadingFonts();
}

void ApplicationShell::install(QWidget *root, const QString &title)
{
    if (!_container)
        return;
    auto *layout = _container->layout();
    if (!layout) {
        layout = new QVBoxLayout(_container);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    if (QWidget *previous = _root.data()) {
        previous->hide();
        layout->removeWidget(previous);
        previous->deleteLater();
    }
    root->setParent(_container);
    root->setWindowTitle(title);
    // Every window of the application, dialogs included, writes in the
    // bundled font.
    applyApplicationFont();
    // Qt hands a new application font only to the widgets of a running event
    // loop; the root and its children were made before it may have been set.
    root->setFont(QApplication::font());
    layout->addWidget(root);
    root->show();
    _root = root;
}

} // namespace veltrano
