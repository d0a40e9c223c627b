#pragma once
// FileDialogs over QFileDialog, shown application-modal without blocking the
// event loop.

#include "platform/file_dialogs.h"

namespace veltrano {

class QtFileDialogs : public FileDialogs {
public:
    QCoro::Task<std::optional<OpenedFile>> openFile(QString title) override;
    QCoro::Task<std::optional<QString>> saveFile(QString title, QString suggestedName, QByteArray bytes) override;
};

} // namespace veltrano
