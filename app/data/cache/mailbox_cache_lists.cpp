#include "data/cache/mailbox_cache_lists.h"

#include "core/encoding.h"
#include "core/errors.h"
#include "core/text_checks.h"
#include "domain/mail_offline_json.h"

#include <QFuture>
#include <QScopeGuard>
#include <QSet>
#include <QThread>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <exception>
#include <numeric>
#include <optional>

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

// Threads that write one list's text at once.
constexpr qsizetype kMaxWriterThreads = 4;
// Below this much body text (UTF-8 bytes, or UTF-16 units when counting
// them) a list is decoded or measured on the calling thread: handing work
// to others would cost more than it saves.
constexpr qsizetype kParallelTextSize = 256 * 1024;

// storedBodyBytes() of each loaded message (0 for the others), counted on
// several threads when the bodies run to megabytes.
std::vector<qsizetype> loadedBodyBytes(const QList<MailItem> &messages)
{
    std::vector<qsizetype> bytes(size_t(messages.size()), 0);
    qsizetype units = 0;
    for (const MailItem &message : messages) {
        const std::optional<QString> &formatted = message.formattedBody();
        if (message.bodyLoaded())
            units += message.body().size() + (formatted ? formatted->size() : 0);
    }
    const auto count = [&messages, &bytes](qsizetype i) {
        if (messages[i].bodyLoaded())
            bytes[size_t(i)] = storedBodyBytes(messages[i]);
    };
    if (units < kParallelTextSize) {
        for (qsizetype i = 0; i < messages.size(); ++i)
            count(i);
    } else {
        std::vector<qsizetype> indices(bytes.size());
        std::iota(indices.begin(), indices.end(), qsizetype(0));
        QtConcurrent::blockingMap(indices, [&count](qsizetype i) { count(i); });
    }
    return bytes;
}

// Calls `store` with each message of the bounded list as it is stored.
template <typename Store> void forEachBounded(const QList<MailItem> &messages, Store store)
{
    const QList<MailItem> first = messages.first(std::min<qsizetype>(messages.size(), kMaxStoredMessages));
    const std::vector<qsizetype> sizes = loadedBodyBytes(first);
    qsizetype budget = kMaxListBodyBytes;
    for (qsizetype i = 0; i < first.size(); ++i) {
        const MailItem &message = first[i];
        const qsizetype bytes = sizes[size_t(i)];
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

void writeBoundedMessageList(const QList<MailItem> &messages, std::vector<QByteArray> &pieces,
                             const std::function<void(size_t)> &ready)
{
    // Which bodies stay is decided in list order first: the budget runs
    // across the whole list.
    QList<MailItem> stored;
    stored.reserve(kMaxStoredMessages);
    forEachBounded(messages, [&stored](const MailItem &message) { stored.append(message); });

    // Groups of about the same amount of text, two a thread, so the first
    // is sealed while the others are still being written; a list of little
    // text is written whole on this thread.
    std::vector<qsizetype> weights;
    qsizetype total = 0;
    for (const MailItem &message : std::as_const(stored)) {
        const std::optional<QString> &formatted = message.formattedBody();
        total += 1024 + message.body().size() + (formatted ? formatted->size() : 0);
        weights.push_back(total);
    }
    const qsizetype groupCount = total < kParallelTextSize
        ? 1
        : std::max<qsizetype>(1, std::min({2 * qsizetype(QThread::idealThreadCount()), 2 * kMaxWriterThreads,
                                           stored.size()}));
    struct Group {
        qsizetype begin = 0, end = 0;
        QByteArray *text = nullptr;
        bool last = false;
        std::exception_ptr failure;
    };
    std::vector<Group> groups(static_cast<size_t>(groupCount));
    pieces.resize(groups.size());
    qsizetype begin = 0;
    for (size_t g = 0; g < groups.size(); ++g) {
        qsizetype end = begin;
        const qsizetype goal = total * qsizetype(g + 1) / qsizetype(groups.size());
        while (end < stored.size() && (g + 1 == groups.size() || weights[size_t(end)] <= goal || end == begin))
            ++end;
        groups[g] = {begin, end, &pieces[g], g + 1 == groups.size(), nullptr};
        begin = end;
    }
    const auto write = [&list = std::as_const(stored)](Group &group) {
        try {
            QByteArray &out = *group.text;
            out.resize(0); // keeps the allocation
            for (qsizetype i = group.begin; i < group.end; ++i) {
                out.append(i == 0 ? '[' : ',');
                offline::appendMessageText(list[i], out);
            }
            if (group.last)
                out.append(list.isEmpty() ? "[]" : "]");
        } catch (...) {
            group.failure = std::current_exception();
        }
    };
    // Each piece is handed on in order once it is whole, while later ones
    // are still being written on workers. Every worker is waited for before
    // anything leaves, as they write into `pieces`.
    std::vector<QFuture<void>> running;
    running.reserve(groups.size());
    const auto waitForAll = qScopeGuard([&running] {
        for (QFuture<void> &future : running)
            future.waitForFinished();
    });
    if (groups.size() == 1) {
        write(groups.front());
    } else {
        for (Group &group : groups)
            running.push_back(QtConcurrent::run([&write, &group] { write(group); }));
    }
    for (size_t g = 0; g < groups.size(); ++g) {
        if (!running.empty())
            running[g].waitForFinished();
        // The first group that failed fails the call, as in order.
        if (groups[g].failure)
            std::rethrow_exception(groups[g].failure);
        if (ready)
            ready(g);
    }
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

QList<MailItem> decodeMessages(const json::Json &list)
{
    // Turning a list's bodies from UTF-8 into text is most of a read, and a
    // list runs to megabytes: a large one is decoded on several threads.
    if (!list.is_array() || list.size() < 2)
        return decodeEach(list, offline::decodeMessage);
    const auto &elements = list.get_ref<const json::Json::array_t &>();
    qsizetype textBytes = 0;
    for (const json::Json &element : elements) {
        for (const char *member : {"body", "formattedBody"}) {
            if (!element.is_object())
                continue;
            const auto found = element.find(member);
            if (found != element.end() && found->is_string())
                textBytes += qsizetype(found->get_ref<const std::string &>().size());
        }
    }
    if (textBytes < kParallelTextSize)
        return decodeEach(list, offline::decodeMessage);
    MessageDecoder decoder;
    decoder.begin(elements.size());
    std::vector<size_t> indices(elements.size());
    std::iota(indices.begin(), indices.end(), size_t(0));
    QtConcurrent::blockingMap(indices, [&decoder, &elements](size_t i) { decoder.element(i, elements[i]); });
    return decoder.messages();
}

void MessageDecoder::begin(size_t count)
{
    _slots.clear();
    _slots.resize(count);
}

void MessageDecoder::element(size_t index, const json::Json &value)
{
    try {
        _slots[index].message.emplace(offline::decodeMessage(value));
    } catch (...) {
        _slots[index].failure = std::current_exception();
    }
}

QList<MailItem> MessageDecoder::messages()
{
    QList<MailItem> messages;
    messages.reserve(qsizetype(_slots.size()));
    // The first element that does not decode fails the call, as in order.
    for (Slot &slot : _slots) {
        if (slot.failure)
            std::rethrow_exception(slot.failure);
        messages.append(std::move(*slot.message));
    }
    return messages;
}

QList<MailFolder> decodeFolders(const json::Json &list) { return decodeEach(list, offline::decodeFolder); }

json::Json encodeFolders(const QList<MailFolder> &folders)
{
    json::Json list = json::Json::array();
    for (const MailFolder &folder : folders)
        list.push_back(offline::encodeFolder(folder));
    return list;
}

} // namespace veltrano::mail_cache
