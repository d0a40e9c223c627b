#include "ui/window/move_folder_dialog.h"

#include <QCoroSignal>
#include <QDialog>
#include <QListWidget>
#include <QVBoxLayout>

#include <memory>

namespace veltrano::ui {

QCoro::Task<std::optional<QString>> chooseMoveFolder(QList<MailFolder> candidates, const QWidget *near, QString title)
{
    // No parent: the dialog belongs to this coroutine alone.
    auto dialog = std::make_unique<QDialog>();
    dialog->setObjectName(QStringLiteral("moveFolderDialog"));
    dialog->setWindowTitle(title);
    dialog->setWindowModality(Qt::ApplicationModal);
    if (near)
        dialog->setFont(near->font());
    auto *layout = new QVBoxLayout(dialog.get());
    auto *options = new QListWidget(dialog.get());
    options->setObjectName(QStringLiteral("moveFolderOptions"));
    for (const MailFolder &folder : candidates) {
        auto *item = new QListWidgetItem(folder.name(), options);
        item->setData(Qt::UserRole, folder.path());
    }
    layout->addWidget(options);
    std::optional<QString> chosen;
    QDialog *shown = dialog.get();
    QObject::connect(options, &QListWidget::itemActivated, shown, [&chosen, shown](QListWidgetItem *item) {
        chosen = item->data(Qt::UserRole).toString();
        shown->accept();
    });
    QObject::connect(options, &QListWidget::itemClicked, shown, [&chosen, shown](QListWidgetItem *item) {
        chosen = item->data(Qt::UserRole).toString();
        shown->accept();
    });
    dialog->open();
    auto finished = qCoro(shown, &QDialog::finished);
    co_await finished;
    co_return chosen;
}

} // namespace veltrano::ui
