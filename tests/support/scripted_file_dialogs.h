#pragma once
// FileDialogs for tests: answers are scripted in advance and consumed in
// order; every dialog shown is recorded. A dialog without a scripted answer
// fails the call, so a test notices an unexpected dialog.

#include "platform/file_dialogs.h"

#include <QList>

#include <deque>

namespace veltrano {

class ScriptedFileDialogs : public FileDialogs {
public:
    struct Shown {
        bool save = false;
        QString title{};
        QString suggestedName{}; // save dialogs only
        QByteArray bytes{};      // what a save dialog was asked to write
    };

    // The next open dialog chooses a file with this name and content.
    void chooseFile(QString name, QByteArray content);
    // The next open dialog chooses a file whose reading fails after
    // `readable` bytes.
    void chooseUnreadableFile(QString name, QByteArray readable);
    // The next save dialog chooses this location (nothing is written).
    void chooseLocation(QString location);
    // The next dialog of either kind is cancelled.
    void cancel();

    const QList<Shown> &shown() const { return _shown; }

    QCoro::Task<std::optional<OpenedFile>> openFile(QString title) override;
    QCoro::Task<std::optional<QString>> saveFile(QString title, QString suggestedName, QByteArray bytes) override;

private:
    struct Answer {
        bool cancel = false;
        bool failRead = false;
        QString name{}; // the file name, or the save location
        QByteArray content{};
    };
    Answer next();

    std::deque<Answer> _answers;
    QList<Shown> _shown;
};

} // namespace veltrano
