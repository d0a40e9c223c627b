#pragma once
// Lets the user choose one file and reads it, within a byte limit, into a
// MailAttachment. Also serves backup files, which travel as attachments.

#include "domain/mail_attachment.h"
#include "platform/file_dialogs.h"

#include <QCoroTask>

#include <optional>

namespace veltrano {

class AttachmentPicker {
public:
    static constexpr qint64 kComposerLimitBytes = 10'485'760; // minus what is already attached
    static constexpr qint64 kAccountBackupLimitBytes = 524'288;
    static constexpr qint64 kKeyBackupLimitBytes = 32'768;

    AttachmentPicker(FileDialogs &dialogs, QString dialogTitle, QString tooLargeMessage)
        : _dialogs(&dialogs), _dialogTitle(std::move(dialogTitle)), _tooLargeMessage(std::move(tooLargeMessage))
    {
    }

    // The pickers in use.
    static AttachmentPicker composer(FileDialogs &dialogs);
    static AttachmentPicker accountBackup(FileDialogs &dialogs);
    static AttachmentPicker keyBackup(FileDialogs &dialogs);

    const QString &dialogTitle() const { return _dialogTitle; }
    const QString &tooLargeMessage() const { return _tooLargeMessage; }

    // The chosen file with a safe name, or nullopt when the user cancelled.
    // A file of more than `maxBytes` bytes (any file when it is negative)
    // fails with a FormatError carrying tooLargeMessage; reading stops at
    // the limit. Read failures pass on. The picker must outlive the call.
    QCoro::Task<std::optional<MailAttachment>> pick(qint64 maxBytes) const;

private:
    FileDialogs *_dialogs;
    QString _dialogTitle;
    QString _tooLargeMessage;
};

} // namespace veltrano
