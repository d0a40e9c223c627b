/*
 * Creates pickers whose titles and messages fit each kind of file; the caller passes the matching
 * byte limit to pick. pick reads the chosen file in 64 KiB chunks into a MailAttachment with a
 * cleaned name.
 */
#include "domain/files/attachment_picker.h"

#include "core/errors.h"
#include "domain/files/safe_attachment_name.h"

namespace veltrano {
namespace {

constexpr qint64 kChunkBytes = 64 * 1024;

} // namespace

AttachmentPicker AttachmentPicker::composer(FileDialogs &dialogs)
{
    return {dialogs, QStringLiteral("Attach a file"), QStringLiteral("Attachments are limited to 10 MB total.")};
}

AttachmentPicker AttachmentPicker::accountBackup(FileDialogs &dialogs)
{
    return {dialogs, QStringLiteral("Choose Veltrano account backup"),
            QStringLiteral("Account backups must be smaller than 512 KB.")};
}

AttachmentPicker AttachmentPicker::keyBackup(FileDialogs &dialogs)
{
    return {dialogs, QStringLiteral("Choose encrypted key backup"),
            QStringLiteral("Key backups must be smaller than 32 KB.")};
}

QCoro::Task<std::optional<MailAttachment>> AttachmentPicker::pick(qint64 maxBytes) const
{
    std::optional<FileDialogs::OpenedFile> file = co_await _dialogs->openFile(_dialogTitle);
    if (!file)
        co_return std::nullopt;
    // Checked after the dialog, so cancelling still gives nullopt even when the limit is negative.
    if (maxBytes < 0)
        throw FormatError(_tooLargeMessage);

    QByteArray bytes;
    // Left uninitialised because only the n bytes each read returns are appended.
    QByteArray chunk(kChunkBytes, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file->content->read(chunk.data(), chunk.size());
        if (n < 0)
            throw StateError(QStringLiteral("The file could not be read."));
        if (n == 0)
            break;
        // The check comes before appending, so the buffer never exceeds the limit, and a file of
        // exactly maxBytes is allowed. For example, a 70,000-byte file under a 65,536 limit passes
        // the first chunk and fails on the second chunk of 4,464 bytes.
        if (bytes.size() + n > maxBytes)
            throw FormatError(_tooLargeMessage);
        bytes.append(chunk.constData(), n);
    }
    // The size comes from the bytes actually read.
    const qint64 size = bytes.size();
    co_return MailAttachment(safeAttachmentName(file->name), size, {.bytes = std::move(bytes)});
}

} // namespace veltrano
