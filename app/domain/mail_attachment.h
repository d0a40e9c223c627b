#pragma once
// One attachment of a message, or one file picked or saved through the file
// dialogs. Absent bytes mean the content was not downloaded (or was too
// large to keep).

#include <QByteArray>
#include <QString>

#include <optional>

namespace veltrano {

// The optional parts of an attachment (named arguments of its constructor).
struct MailAttachmentExtras {
    std::optional<QByteArray> bytes{};
    std::optional<QString> contentId{};
    bool isInline = false;
};

class MailAttachment {
public:
    // QByteArray shares its data copy-on-write: a caller's later changes
    // detach from ours, so the record keeps its own copy of the bytes.
    MailAttachment(QString name, qint64 size, MailAttachmentExtras extras = {});

    const QString &name() const { return _name; }
    qint64 size() const { return _size; }
    const std::optional<QString> &contentId() const { return _contentId; }
    bool isInline() const { return _inline; }
    const std::optional<QByteArray> &bytes() const { return _bytes; }

    bool operator==(const MailAttachment &) const = default;

private:
    QString _name;
    qint64 _size;
    std::optional<QString> _contentId;
    bool _inline;
    std::optional<QByteArray> _bytes;
};

} // namespace veltrano
