#pragma once
// Lets the user choose where one attachment's bytes are written. Also saves
// backup files and the diagnostic report, which travel as attachments.

#include "domain/mail_attachment.h"
#include "platform/file_dialogs.h"

#include <QCoroTask>

namespace veltrano {

class AttachmentExporter {
public:
    static constexpr qint64 kMaxBytes = 10'485'760;

    AttachmentExporter(FileDialogs &dialogs, QString dialogTitle)
        : _dialogs(&dialogs), _dialogTitle(std::move(dialogTitle))
    {
    }

    // The exporters in use.
    static AttachmentExporter attachment(FileDialogs &dialogs); // "Save attachment"
    static AttachmentExporter accountBackup(FileDialogs &dialogs);
    static AttachmentExporter keyBackup(FileDialogs &dialogs);

    const QString &dialogTitle() const { return _dialogTitle; }

    // True when the file was written, false when the user cancelled. An
    // attachment without bytes, or with more than 10 MiB, fails with the
    // StateError "Attachment unavailable." before any dialog. The exporter
    // must outlive the call.
    QCoro::Task<bool> save(MailAttachment attachment) const;
    // Bytes that ship with the program and were checked against their
    // recorded SHA-256 by the caller (the bundled source archives): no size
    // cap, since an archive may well be larger than any mail attachment.
    QCoro::Task<bool> saveBundled(QString name, QByteArray bytes) const;

private:
    FileDialogs *_dialogs;
    QString _dialogTitle;
};

} // namespace veltrano
