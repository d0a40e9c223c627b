#include "domain/draft_attachment.h"

#include "core/errors.h"
#include "core/white_space.h"
#include "domain/marker.h"

#include <QSet>

namespace veltrano {

namespace {

bool isValidName(const QString &name)
{
    if (name.size() > DraftAttachment::maxNameLength || trimWhiteSpace(name).isEmpty())
        return false;
    for (QChar c : name) {
        const char16_t u = c.unicode();
        if (isAsciiControl(u) || u == '/' || u == '\\')
            return false;
    }
    return true;
}

bool isValidRecord(const DraftAttachment &a)
{
    return isMarker(a.id()) && isLowerHex(a.sha256(), sha256HexLength) && a.size() >= 0 &&
           a.size() <= DraftAttachment::maxTotalBytes && isValidName(a.name());
}

} // namespace

DraftAttachment::DraftAttachment(QString id, QString name, QString sha256, std::int64_t size)
    : _id(std::move(id)), _name(std::move(name)), _sha256(std::move(sha256)), _size(size)
{
}

void DraftAttachment::validate(const QList<DraftAttachment> &list)
{
    // The sum is exact even for sizes that the record rules refuse below
    // (negative or near the int64 limits), so the first sentence never
    // depends on an overflow.
    __int128 total = 0;
    QSet<QString> ids;
    bool repeated = false;
    for (const DraftAttachment &a : list) {
        total += a.size();
        if (ids.contains(a.id()))
            repeated = true;
        ids.insert(a.id());
    }
    if (list.size() > maxCount || repeated || total > maxTotalBytes)
        throw FormatError(QStringLiteral("Use at most 10 attachments totaling 10 MB."));
    for (const DraftAttachment &a : list) {
        if (!isValidRecord(a))
            throw FormatError(QStringLiteral("Invalid draft attachment."));
    }
}

json::Json DraftAttachment::toJson() const
{
    json::Json object = json::Json::object();
    object["id"] = json::fromQString(_id);
    object["name"] = json::fromQString(_name);
    object["size"] = _size;
    object["sha256"] = json::fromQString(_sha256);
    return object;
}

DraftAttachment DraftAttachment::fromJson(const json::Json &object)
{
    json::asObject(object);
    QString id = json::requiredString(object, "id");
    QString name = json::requiredString(object, "name");
    const std::int64_t size = json::requiredInteger(object, "size");
    QString sha256 = json::requiredString(object, "sha256");
    return DraftAttachment(std::move(id), std::move(name), std::move(sha256), size);
}

QString DraftAttachment::encode(const QList<DraftAttachment> &list)
{
    validate(list);
    json::Json array = json::Json::array();
    for (const DraftAttachment &a : list)
        array.push_back(a.toJson());
    return json::dumpText(array);
}

QList<DraftAttachment> DraftAttachment::decode(const std::optional<QString> &text)
{
    if (!text)
        return {};
    if (text->size() > maxListTextLength)
        throw FormatError(QStringLiteral("Attachment list too large."));
    const json::Json value = json::parse(*text);
    QList<DraftAttachment> list;
    // Every entry's types are read before the list is judged, so a wrong
    // type reports as a TypeError wherever it stands; the text bound above
    // bounds the work.
    for (const json::Json &entry : json::asArray(value))
        list.append(fromJson(entry));
    validate(list);
    return list;
}

} // namespace veltrano
