/*
 * Builds an application-modal dialog with a large heading over one flat button per candidate
 * folder, then awaits it as a coroutine. Clicking an option stores that folder's path in a local
 * and accepts the dialog. Any other way of finishing leaves that local empty. The caller receives
 * the path, or nothing, once the dialog's finished signal arrives.
 */
#include "ui/window/move_folder_dialog.h"

#include "ui/dialog_window.h"
#include "ui/outside_text.h"

#include <QCoroSignal>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <memory>

namespace veltrano::ui {

QCoro::Task<std::optional<QString>> chooseMoveFolder(QList<MailFolder> candidates, const QWidget *near, QString title)
{
    // No parent: the dialog belongs to this coroutine alone. It still opens
    // over `near`'s window.
    auto dialog = std::make_unique<QDialog>();
    dialog->setObjectName(QStringLiteral("moveFolderDialog"));
    dialog->setWindowTitle(title);
    dialog->setWindowModality(Qt::ApplicationModal);
    lendWindow(*dialog, near);
    auto *layout = new QVBoxLayout(dialog.get());
    layout->setContentsMargins(0, 24, 0, 12);
    layout->setSpacing(12);

    auto *heading = new QLabel(dialog.get());
    heading->setObjectName(QStringLiteral("moveFolderTitle"));
    heading->setTextFormat(Qt::PlainText);
    heading->setText(title);
    heading->setContentsMargins(24, 0, 24, 0);
    QFont headline = heading->font();
    headline.setPointSizeF(headline.pointSizeF() * 1.5);
    heading->setFont(headline);
    layout->addWidget(heading);

    // One option per folder, a full-width flat button each; a long list
    // scrolls.
    auto *scroll = new QScrollArea(dialog.get());
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *options = new QWidget(scroll);
    options->setObjectName(QStringLiteral("moveFolderOptions"));
    auto *column = new QVBoxLayout(options);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    std::optional<QString> chosen;
    QDialog *shown = dialog.get();
    for (const MailFolder &folder : candidates) {
        // A folder name is outside text: an ampersand in it is not a mnemonic.
        auto *option = new QPushButton(outsideButtonText(folder.name()), options);
        option->setAccessibleName(folder.name());
        option->setObjectName(QStringLiteral("moveFolderOption"));
        option->setProperty("path", folder.path());
        option->setFlat(true);
        option->setAutoDefault(false);
        option->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 10px 24px; border: none; }"));
        const QString path = folder.path();
        // The dialog is the connection's context, so the connection ends with it. Each button
        // copies its own folder path into its lambda.
        QObject::connect(option, &QPushButton::clicked, shown, [&chosen, shown, path] {
            chosen = path;
            shown->accept();
        });
        column->addWidget(option);
    }
    // The trailing stretch keeps the buttons packed at the top when the dialog is taller than the
    // list.
    column->addStretch();
    scroll->setWidget(options);
    layout->addWidget(scroll, 1);
    dialog->setMinimumWidth(280);
    // Height grows 44 px per folder over a 96 px base and stops at 520, past which the list
    // scrolls: 5 folders give 316, while 10 would give 536 and are held to 520.
    dialog->resize(320, std::min(520, 96 + 44 * int(candidates.size())));

    dialog->open();
    auto finished = qCoro(shown, &QDialog::finished);
    // Resumes on accept or reject alike. Only an option's click sets chosen before accepting, so
    // Escape or the close button returns an empty optional.
    co_await finished;
    co_return chosen;
}

} // namespace veltrano::ui
