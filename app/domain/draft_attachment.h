#pragma once
// One file attached to a draft. The bytes live once per id in the drafts
// database; the record names them (id), describes them (name, size) and pins
// them (SHA-256), so a blob that changed is never taken for the attachment.
//
// JSON form, compact, keys in this order:
//   {"id": text, "name": text, "size": integer, "sha256": text}
// and a list of attachments is a JSON array of these objects.

#include "core/json.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace veltrano {

class DraftAttachment {
public:
    static constexpr qsizetype maxCount = 10;
    static constexpr std::int64_t maxTotalBytes = 10'485'760; // 10 MiB, also the limit of one file
    static constexpr qsizetype maxNameLength = 240;
    static constexpr qsizetype maxListTextLength = 20'000;

    // Holds the values as given; validity is a property of the list a draft
    // carries (validate), as the decoder reads records before it can judge.
    DraftAttachment(QString id, QString name, QString sha256, std::int64_t size);

    const QString &id() const { return _id; }
    const QString &name() const { return _name; }
    const QString &sha256() const { return _sha256; }
    std::int64_t size() const { return _size; }

    bool operator==(const DraftAttachment &) const = default;

    // FormatError "Use at most 10 attachments totaling 10 MB." for more than
    // ten entries, a repeated id or more than 10 MiB in all; then, for the
    // first entry that breaks a record rule, "Invalid draft attachment.".
    static void validate(const QList<DraftAttachment> &list);

    json::Json toJson() const;
    // Types are checked (TypeError), values are not.
    static DraftAttachment fromJson(const json::Json &object);

    // Validates, then writes the array.
    static QString encode(const QList<DraftAttachment> &list);
    // Absent text gives an empty list; more than 20,000 characters is the
    // FormatError "Attachment list too large."; a text that is not JSON fails
    // with the parser's FormatError, a value of the wrong type with a
    // TypeError; the decoded list is validated.
    static QList<DraftAttachment> decode(const std::optional<QString> &text);

private:
    QString _id;
    QString _name;
    QString _sha256;
    std::int64_t _size;
};

} // namespace veltrano
