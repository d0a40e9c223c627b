/*
 * Creates exporters titled for each kind of file and writes bytes through the save-file dialog.
 * save first checks that the attachment has bytes within the cap and then cleans its name, while
 * saveBundled only cleans the name. Both report whether the dialog returned a location.
 */
#include "domain/files/attachment_exporter.h"

#include "core/errors.h"
#include "domain/files/safe_attachment_name.h"

namespace veltrano {

AttachmentExporter AttachmentExporter::attachment(FileDialogs &dialogs)
{
    return {dialogs, QStringLiteral("Save attachment")};
}

AttachmentExporter AttachmentExporter::accountBackup(FileDialogs &dialogs)
{
    return {dialogs, QStringLiteral("Save Veltrano account backup")};
}

AttachmentExporter AttachmentExporter::keyBackup(FileDialogs &dialogs)
{
    return {dialogs, QStringLiteral("Save encrypted key backup")};
}

QCoro::Task<bool> AttachmentExporter::save(MailAttachment attachment) const
{
    if (!attachment.bytes() || attachment.bytes()->size() > kMaxBytes)
        throw StateError(QStringLiteral("Attachment unavailable."));
    // Named arguments: GCC 12 destroys some temporaries in a co_await operand twice.
    const QString suggestedName = safeAttachmentName(attachment.name());
    // The reference points into the by-value parameter, which lives in the coroutine frame, so it
    // stays valid across the co_await.
    const QByteArray &bytes = *attachment.bytes();
    const std::optional<QString> location = co_await _dialogs->saveFile(_dialogTitle, suggestedName, bytes);
    // A location means the file was written; nullopt means the user cancelled.
    co_return location.has_value();
}

QCoro::Task<bool> AttachmentExporter::saveBundled(QString name, QByteArray bytes) const
{
    const QString suggestedName = safeAttachmentName(name);
    const std::optional<QString> location = co_await _dialogs->saveFile(_dialogTitle, suggestedName, bytes);
    co_return location.has_value();
}

} // namespace veltrano
