#include "data/cache/mailbox_cache_lists.h"

#include "core/encoding.h"
#include "core/errors.h"
#include "core/text_checks.h"
#include "domain/mail_offline_json.h"

#include <QSet>

namespace veltrano::mail_cache {
namespace {

const QString kGraphProvider = QStringLiteral("microsoft_graph");

bool validGraphIdentity(const MailItem &message)
{
    const std::optional<QString> &id = message.graphId();
    return message.uid() == 0 && message.validity() == 0 && id && !id->isEmpty()
        && id->size() <= kMaxGraphIdLength && !containsAsciiControl(*id);
}

qsizetype storedBodyBytes(const MailItem &message)
{
    const std::optional<QString> &formatted = message.formattedBody();
    return encoding::utf8Length(message.body()) + (formatted ? encoding::utf8Length(*formatted) : 0);
}

template <typename T> QList<T> decodeEach(const json::Json &list, T (*decode)(const json::Json &))
{
    QList<T> records;
    records.reserve(qsizetype(list.size()));
    for (const json::Json &element : list)
        records.append(decode(element));
    return records;
}

// Calls `store` with each message of the bounded list as it is stored.
template <typename Store> void forEachBounded(const QList<MailItem> &messages, Store store)
{
    qsizetype budget = kMaxListBodyBytes;
    for (const MailItem &message : messages.first(std::min<qsizetype>(messages.size(), kMaxStoredMessages))) {
        const qsizetype bytes = storedBodyBytes(message);
        if (message.bodyLoaded() && bytes <= kMaxMessageBodyBytes && bytes <= budget) {
            budget -= bytes;
            store(message);
        } else {
            store(message.copyWith({.body = QString(), .bodyLoaded = false}));
        }
    }
}

} // namespace

void checkPageIdentities(const ClientAccount &account, const QString &folderPath, const QList<MailItem> &page)
{
    const bool graph = account.oauthProvider() == kGraphProvider;
    QSet<QString> keys;
    for (const MailItem &message : page) {
        const bool valid = message.folder() == folderPath
            && (graph ? validGraphIdentity(message)
                      : !message.graphId() && message.uid() > 0 && message.validity() > 0
                          && message.validity() == page.first().validity());
        const qsizetype before = keys.size();
        keys.insert(message.identityKey());
        if (!valid || keys.size() == before)
            throw FormatError(QStringLiteral("Invalid offline message identity."));
    }
}

MailItem withSavedBody(const MailItem &given, const MailItem *saved)
{
    if (given.bodyLoaded() || !saved || !saved->bodyLoaded())
        return given;
    return given.copyWith({
        .attachments = saved->attachments(),
        .attachmentsTruncated = saved->attachmentsTruncated(),
        .body = saved->body(),
        .bodyLoaded = true,
        .formattedBody = saved->formattedBody(),
    });
}

json::Json boundedMessageList(const QList<MailItem> &messages)
{
    json::Json list = json::Json::array();
    forEachBounded(messages, [&list](const MailItem &message) { list.push_back(offline::encodeMessage(message)); });
    return list;
}

void writeBoundedMessageList(const QList<MailItem> &messages, QByteArray &out)
{
    out.resize(0); // keeps the allocation
    out.append('[');
    forEachBounded(messages, [&out](const MailItem &message) {
        if (out.size() > 1)
            out.append(',');
        offline::appendMessageText(message, out);
    });
    out.append(']');
}

json::Json withoutMessage(const json::Json &list, const MailItem &message)
{
    const auto member = [](const json::Json &element, const char *key) -> const json::Json * {
        if (!element.is_object())
            return nullptr;
        const auto found = element.find(key);
        return found == element.end() || found->is_null() ? nullptr : &*found;
    };
    const auto equals = [](const json::Json *stored, const json::Json &value) { return stored && *stored == value; };

    const std::optional<QString> &graphId = message.graphId();
    json::Json kept = json::Json::array();
    for (const json::Json &element : list) {
        const json::Json *storedGraphId = member(element, "graphId");
        const bool sameGraphId = graphId ? equals(storedGraphId, json::fromQString(*graphId)) : !storedGraphId;
        const bool drop = sameGraphId
            && (graphId
                || (equals(member(element, "uid"), json::Json(message.uid()))
                    && equals(member(element, "validity"), json::Json(message.validity()))));
        if (!drop)
            kept.push_back(element);
    }
    return kept;
}

QList<MailItem> decodeMessages(const json::Json &list) { return decodeEach(list, offline::decodeMessage); }

QList<MailFolder> decodeFolders(const json::Json &list) { return decodeEach(list, offline::decodeFolder); }

json::Json encodeFolders(const QList<MailFolder> &folders)
{
    json::Json list = json::Json::array();
    for (const MailFolder &folder : folders)
        list.push_back(offline::encodeFolder(folder));
    return list;
}

} // namespace veltrano::mail_cache
