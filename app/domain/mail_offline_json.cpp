/*
 * Converts messages, attachments and folders to and from the offline cache's JSON objects.
 * encodeMessageFields builds the full message object. encodeMessage uses it with the bodies, while
 * appendMessageText uses it with empty placeholders and hands the real body texts to
 * json::appendObjectWithTexts. decodeMessage reverses the encoding, reading optional keys
 * leniently and required keys through the json::required helpers. It marks the body loaded only
 * when the stored bodyDecoderRevision matches kMailboxBodyRevision.
 */
#include "domain/mail_offline_json.h"

#include "core/errors.h"
#include "core/json_bulk.h"
#include "core/utc_timestamp.h"

namespace veltrano::offline {
namespace {

using json::Json;

// Each text becomes one JSON string in list order; an empty list gives an empty array.
Json texts(const QStringList &list)
{
    Json array = Json::array();
    for (const QString &text : list)
        array.push_back(json::fromQString(text));
    return array;
}

// Absent (or null) gives an empty list.
QStringList optionalTexts(const Json &object, std::string_view key)
{
    QStringList list;
    if (const Json *array = json::optionalArray(object, key)) {
        for (const Json &text : *array)
            list.append(json::asString(text));
    }
    return list;
}

// Only the metadata is written and the bytes are dropped, so a decoded attachment has none.
// contentId and inline are omitted when absent or false, and decodeAttachment reads them back as
// nullopt and false.
Json encodeAttachment(const MailAttachment &attachment)
{
    Json object = Json::object();
    object["name"] = json::fromQString(attachment.name());
    object["size"] = attachment.size();
    if (attachment.contentId())
        object["contentId"] = json::fromQString(*attachment.contentId());
    if (attachment.isInline())
        object["inline"] = true;
    return object;
}

// name and size are required; a missing or mistyped one throws from the json helpers and fails the
// whole decode.
MailAttachment decodeAttachment(const Json &value)
{
    const Json &object = json::asObject(value);
    return MailAttachment(json::requiredString(object, "name"), json::requiredInteger(object, "size"),
                          {.contentId = json::optionalString(object, "contentId"),
                           .isInline = json::optionalBool(object, "inline").value_or(false)});
}

// The stored form; with `withBodies` false the body and formatted body hold
// empty texts in their places, for a writer that adds them itself.
Json encodeMessageFields(const MailItem &message, bool withBodies)
{
    Json attachments = Json::array();
    for (const MailAttachment &attachment : message.attachments())
        attachments.push_back(encodeAttachment(attachment));

    Json object = Json::object();
    // uid and validity are written for every message, since decodeMessage requires both.
    object["uid"] = message.uid();
    object["validity"] = message.validity();
    if (message.graphId())
        object["graphId"] = json::fromQString(*message.graphId());
    object["folder"] = json::fromQString(message.folder());
    object["from"] = json::fromQString(message.from());
    object["email"] = json::fromQString(message.email());
    // The reply context is kept as its own encoded string and read back through
    // ReplyContext::decode.
    object["replyContext"] = json::fromQString(message.replyContext().encode());
    object["toAddresses"] = texts(message.toAddresses());
    object["ccAddresses"] = texts(message.ccAddresses());
    object["replyToAddresses"] = texts(message.replyToAddresses());
    object["subject"] = json::fromQString(message.subject());
    // The date is stored as a UTC timestamp text and read back with parseUtcTimestamp.
    object["date"] = json::fromQString(formatUtcTimestamp(message.date()));
    // The placeholder keeps the key in the object; the real texts come from the writer, as
    // appendMessageText supplies them.
    object["body"] = withBodies ? json::fromQString(message.body()) : Json("");
    if (message.formattedBody())
        object["formattedBody"] = withBodies ? json::fromQString(*message.formattedBody()) : Json("");
    object["bodyLoaded"] = message.bodyLoaded();
    // Every stored message carries the current revision; decodeMessage compares it to decide
    // bodyLoaded.
    object["bodyDecoderRevision"] = kMailboxBodyRevision;
    object["attachments"] = std::move(attachments);
    object["attachmentsTruncated"] = message.attachmentsTruncated();
    object["read"] = message.read();
    object["starred"] = message.starred();
    return object;
}

} // namespace

// Only a JSON integer exactly equal to kMailboxBodyRevision passes. A numeric string, a
// floating-point value or any other number fails.
bool compatibleMailboxBodyRevision(const Json &value)
{
    return value.is_number_integer() && value.get<std::int64_t>() == kMailboxBodyRevision;
}

Json encodeMessage(const MailItem &message) { return encodeMessageFields(message, true); }

// The object with empty placeholders is built first. Then the body and formatted body are passed
// as QStrings, the formatted body as an empty QString when absent.
void appendMessageText(const MailItem &message, QByteArray &out)
{
    const std::optional<QString> &formatted = message.formattedBody();
    json::appendObjectWithTexts(encodeMessageFields(message, false),
                                {{"body", message.body()}, {"formattedBody", formatted ? *formatted : QString()}},
                                out);
}

MailItem decodeMessage(const Json &value)
{
    const Json &object = json::asObject(value);
    // uid, validity, folder, from, email, subject, date, body, bodyLoaded, read and starred are
    // required. The other keys fall back to nullopt, empty lists or false.
    MailItem::Fields f;
    f.uid = json::requiredInteger(object, "uid");
    f.validity = json::requiredInteger(object, "validity");
    f.graphId = json::optionalString(object, "graphId");
    f.folder = json::requiredString(object, "folder");
    f.from = json::requiredString(object, "from");
    f.email = json::requiredString(object, "email");
    // A missing replyContext key passes nullopt to ReplyContext::decode.
    f.replyContext = ReplyContext::decode(json::optionalString(object, "replyContext"));
    f.toAddresses = optionalTexts(object, "toAddresses");
    f.ccAddresses = optionalTexts(object, "ccAddresses");
    f.replyToAddresses = optionalTexts(object, "replyToAddresses");
    f.subject = json::requiredString(object, "subject");
    f.date = parseUtcTimestamp(json::requiredString(object, "date"));
    f.body = json::requiredString(object, "body");
    f.formattedBody = json::optionalString(object, "formattedBody");
    // The stored body and formatted body come back even from another
    // revision; only bodyLoaded tells the reader to prepare them again.
    const auto revision = object.find("bodyDecoderRevision");
    // For example, a record with bodyLoaded true but bodyDecoderRevision 7, or with no revision
    // key, decodes with bodyLoaded false.
    f.bodyLoaded = json::requiredBool(object, "bodyLoaded") && revision != object.end()
        && compatibleMailboxBodyRevision(*revision);
    // A missing attachments array leaves the list empty; each element that is present must be an
    // object with name and size.
    if (const Json *attachments = json::optionalArray(object, "attachments")) {
        for (const Json &attachment : *attachments)
            f.attachments.append(decodeAttachment(attachment));
    }
    // A record without this key reads as not truncated.
    f.attachmentsTruncated = json::optionalBool(object, "attachmentsTruncated").value_or(false);
    f.read = json::requiredBool(object, "read");
    f.starred = json::requiredBool(object, "starred");
    return MailItem(std::move(f));
}

// unreadCount is written only when known, so an unknown count decodes as nullopt rather than 0.
Json encodeFolder(const MailFolder &folder)
{
    Json object = Json::object();
    object["path"] = json::fromQString(folder.path());
    object["name"] = json::fromQString(folder.name());
    object["role"] = json::fromQString(folder.role());
    object["selectable"] = folder.selectable();
    if (folder.unreadCount())
        object["unreadCount"] = *folder.unreadCount();
    return object;
}

MailFolder decodeFolder(const Json &value)
{
    // path, name, role and selectable are required; the role is stored even when empty, so the key
    // is always present.
    const Json &object = json::asObject(value);
    return MailFolder(json::requiredString(object, "path"), json::requiredString(object, "name"),
                      json::requiredString(object, "role"), json::requiredBool(object, "selectable"),
                      json::optionalInteger(object, "unreadCount"));
}

} // namespace veltrano::offline
