#include "platform/qt_file_dialogs.h"

#include "core/errors.h"

#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QSaveFile>

#include <memory>

namespace veltrano {
namespace {

// Shows the dialog and waits for it to close; the chosen path, or nullopt.
// The dialog has no parent widget: it belongs to this coroutine alone, so
// no widget's destruction can delete it while it is awaited.
QCoro::Task<std::optional<QString>> runDialog(QString title, QFileDialog::AcceptMode mode, QString suggestedName)
{
    auto dialog = std::make_unique<QFileDialog>(nullptr, title);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setAcceptMode(mode);
    dialog->setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    // The user's home folder, not the folder the program was started from
    // (the dialog's own default).
    dialog->setDirectory(QDir::homePath());
    if (!suggestedName.isEmpty())
        dialog->selectFile(suggestedName);
    dialog->open();
    // Named: GCC 12 destroys some temporaries in a co_await operand twice.
    auto finished = qCoro(dialog.get(), &QDialog::finished);
    const int result = co_await finished;
    const QStringList chosen = dialog->selectedFiles();
    if (result != QDialog::Accepted || chosen.isEmpty())
        co_return std::nullopt;
    co_return chosen.first();
}

} // namespace

QCoro::Task<std::optional<FileDialogs::OpenedFile>> QtFileDialogs::openFile(QString title)
{
    const QString noSuggestion;
    const std::optional<QString> path = co_await runDialog(title, QFileDialog::AcceptOpen, noSuggestion);
    if (!path)
        co_return std::nullopt;
    auto file = std::make_unique<QFile>(*path);
    if (!file->open(QIODevice::ReadOnly))
        throw StateError(QStringLiteral("The file could not be opened."));
    co_return OpenedFile{QFileInfo(*path).fileName(), std::move(file)};
}

QCoro::Task<std::optional<QString>> QtFileDialogs::saveFile(QString title, QString suggestedName, QByteArray bytes)
{
    const std::optional<QString> path = co_await runDialog(title, QFileDialog::AcceptSave, suggestedName);
    if (!path)
        co_return std::nullopt;
    // Written beside the target and renamed over it, so a failed write never
    // leaves a truncated file where the user expects a complete one.
    QSaveFile file(*path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw StateError(QStringLiteral("The file could not be saved."));
    co_return path;
}

} // namespace veltrano
