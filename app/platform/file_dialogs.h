#pragma once
// The platform's file pick and save dialogs. Both offer every file type.

#include <QByteArray>
#include <QCoroTask>
#include <QIODevice>
#include <QString>

#include <memory>
#include <optional>

namespace veltrano {

class FileDialogs {
public:
    struct OpenedFile {
        QString name;                      // the chosen file's name, without folders
        std::unique_ptr<QIODevice> content; // open for reading
    };

    virtual ~FileDialogs() = default;

    // One file chosen by the user, or nullopt when they cancelled. A file
    // that cannot be opened fails with a StateError.
    virtual QCoro::Task<std::optional<OpenedFile>> openFile(QString title) = 0;

    // Lets the user choose a location, writes `bytes` there and returns it,
    // or nullopt when they cancelled. A failed write is a StateError.
    virtual QCoro::Task<std::optional<QString>> saveFile(QString title, QString suggestedName, QByteArray bytes) = 0;
};

} // namespace veltrano
