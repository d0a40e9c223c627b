/*
 * Keeps settings records as messages in one hidden mail folder through Microsoft Graph. folder()
 * finds that folder by walking every page of the folder list and, when asked, creates it and reads
 * the list back. records() walks the folder's messages, downloads those with the record subject
 * and keeps those decodeGraphSettingsRecord returns for the group. appendWithReceipt writes a
 * record as a MIME draft only when it is not already listed, then reads back to confirm it. Each
 * page comes through _getJson and is checked by pageEntries and nextPage, and failures are
 * GraphMailException codes from graphSettingsCodes.
 */
#include "mail/settings/graph_settings_api.h"

#include "core/encoding.h"
#include "core/errors.h"
#include "mail/graph/graph_address.h"
#include "mail/graph/graph_id.h"
#include "mail/graph/graph_mail_exception.h"
#include "mail/settings/settings_record_message.h"

namespace veltrano::settings {

using json::Json;
namespace codes = graphSettingsCodes;

namespace {

const QString v1 = QStringLiteral("v1.0");
const QString me = QStringLiteral("me");
const QString mailFolders = QStringLiteral("mailFolders");
const QString messages = QStringLiteral("messages");

// Declared noreturn, so callers such as checkedId need no return after it.
[[noreturn]] void fail(const char *code) { throw graph::GraphMailException(QString::fromLatin1(code)); }

// The text is stored in the caller's holder, so the pointer is valid while that holder lives. An
// absent or non-text member gives nullptr, and the caller skips the entry rather than failing.
const QString *textMember(const Json &object, const char *key, QString &holder)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return nullptr;
    holder = json::toQString(*found);
    return &holder;
}

// A valid id is returned as the same reference, unchanged.
const QString &checkedId(const QString &id)
{
    if (!graph::isGraphId(id))
        fail(codes::invalidId);
    return id;
}

// The "value" list of a page: at most 100 entries, each an object whose
// listed members are text; else `code`.
const Json &pageEntries(const Json &page, std::initializer_list<const char *> textMembers, const char *code)
{
    const auto value = page.find("value");
    // One bad entry rejects the whole page before any entry is used, so a partial page is never
    // acted on.
    if (value == page.end() || !value->is_array() || value->size() > GraphSettingsApi::maxPageEntries)
        fail(code);
    for (const Json &entry : *value) {
        if (!entry.is_object())
            fail(code);
        for (const char *member : textMembers) {
            const auto found = entry.find(member);
            if (found == entry.end() || !found->is_string())
                fail(code);
        }
    }
    return *value;
}

// The page's next link, when it is a Graph address whose path is `expected`
// (or, for a message listing of `folderId`, its parenthesised form).
std::optional<QUrl> nextPage(const Json &page, const QStringList &expected, const std::optional<QString> &folderId)
{
    const auto next = page.find("@odata.nextLink");
    // An absent or null link marks the last page and ends the caller's loop.
    if (next == page.end() || next->is_null())
        return std::nullopt;
    if (!next->is_string())
        fail(codes::invalidNextPage);
    const QUrl link(json::toQString(*next), QUrl::StrictMode);
    if (!link.isValid())
        fail(codes::invalidNextPage);
    // Message pages are checked by safeDraftPage against the folder id. Folder pages must obey the
    // address rule and have exactly the path v1.0/me/mailFolders. Any other link fails here
    // instead of being fetched with the access token.
    const bool safe = folderId ? graph::GraphDraftApi::safeDraftPage(link, *folderId)
                               : graph::obeysGraphAddressRule(link, graph::GraphEndpoint::configured())
                                     && graph::decodedPathSegments(link) == expected;
    if (!safe)
        fail(codes::invalidNextPage);
    return link;
}

QUrl folderPageUri()
{
    // Hidden folders must be included because the settings folder is created hidden; $select asks
    // only for the members checked.
    return graph::graphPathUri(graph::GraphEndpoint::configured(), {v1, me, mailFolders},
                               {{QStringLiteral("includeHiddenFolders"), QStringLiteral("true")},
                                {QStringLiteral("$top"), QStringLiteral("100")},
                                {QStringLiteral("$select"), QStringLiteral("id,displayName,isHidden")}});
}

} // namespace

GraphSettingsApi::GraphSettingsApi(std::shared_ptr<graph::GraphHttpTransport> http,
                                   std::shared_ptr<graph::GraphMutationTransport> mutations,
                                   graph::GraphDraftApi drafts)
    : _http(std::move(http)), _mutations(std::move(mutations)), _drafts(std::move(drafts))
{
}

bool GraphSettingsApi::isMailboxAddress(const QString &email)
{
    // at is -1 when there is no "@" and 0 when the address starts with one; a second "@" is
    // refused too.
    const qsizetype at = email.indexOf(u'@');
    if (at <= 0 || email.indexOf(u'@', at + 1) >= 0)
        return false;
    for (const QChar c : email)
        if (c.isSpace() || c == u'<' || c == u'>')
            return false;
    // [^@]+ "." [^@]+ after the "@".
    const qsizetype dot = email.indexOf(u'.', at + 2);
    return dot > at + 1 && dot < email.size() - 1;
}

QCoro::Task<Json> GraphSettingsApi::_getJson(QUrl uri, QString accessToken)
{
    // The transport limits the body to maxPageBytes.
    const graph::GraphHttpResponse response = co_await _http->get(std::move(uri), accessToken, maxPageBytes);
    if (response.status != 200)
        throw graph::GraphMailException::unexpectedStatus(response.status);
    Json page;
    try {
        // Invalid UTF-8 or a parse error leaves page null, and the check below turns that into
        // invalidResponse.
        if (encoding::decodeUtf8(response.body))
            page = json::parse(response.body);
    } catch (const Failure &) {
    } catch (const std::exception &) {
    }
    if (!page.is_object())
        fail(codes::invalidResponse);
    co_return page;
}

QCoro::Task<QStringList> GraphSettingsApi::_candidates(QString accessToken)
{
    const QString name = QString::fromUtf16(kGraphSettingsFolderName);
    QStringList found;
    std::optional<QUrl> page = folderPageUri();
    // Counting pages stops an endless chain of next links: going past maxFolderPages fails with
    // tooManyFolders.
    for (int number = 1; page; ++number) {
        if (number > maxFolderPages)
            fail(codes::tooManyFolders);
        const Json document = co_await _getJson(*page, accessToken);
        for (const Json &entry : pageEntries(document, {"displayName", "id"}, codes::invalidFolderList)) {
            if (json::toQString(entry["displayName"]) != name)
                continue;
            const auto hidden = entry.find("isHidden");
            // A folder with the settings name that is not marked hidden fails the whole lookup
            // rather than being used or skipped.
            if (hidden == entry.end() || !hidden->is_boolean() || !hidden->get<bool>())
                fail(codes::folderNameConflict);
            // Matching ids are gathered across all pages, so folder() can see duplicates.
            found.append(checkedId(json::toQString(entry["id"])));
        }
        page = nextPage(document, {v1, me, mailFolders}, std::nullopt);
    }
    co_return found;
}

QCoro::Task<std::optional<QString>> GraphSettingsApi::folder(QString accessToken, bool create)
{
    const QStringList candidates = co_await _candidates(accessToken);
    // With two or more matches none is chosen; a duplicate is always a failure.
    if (candidates.size() > 1)
        fail(codes::duplicateFolder);
    if (candidates.size() == 1)
        co_return candidates.first();
    if (!create)
        co_return std::nullopt;
    // A folder is created only when none exists and create is true.
    co_return co_await _created(accessToken);
}

QCoro::Task<QString> GraphSettingsApi::_created(QString accessToken)
{
    const QUrl uri = graph::graphPathUri(graph::GraphEndpoint::configured(), {v1, me, mailFolders});
    const Json body = {{"displayName", QString::fromUtf16(kGraphSettingsFolderName).toStdString()}, {"isHidden", true}};
    try {
        const graph::GraphHttpResponse response =
            co_await _mutations->request(graph::GraphMutationMethod::Post, uri, accessToken, body);
        if (response.status != 201)
            throw graph::GraphMailException::unexpectedStatus(response.status);
    } catch (const graph::GraphMailException &failure) {
        // A refusal below 500 is certain: nothing was created. Without a
        // status, or with a server failure, the folder may exist now.
        if (failure.status() && *failure.status() < 500)
            throw;
    }
    // Read back even after a 201, so that the id used is one the folder
    // list shows, and a folder created twice by racing devices is noticed.
    const QStringList again = co_await _candidates(accessToken);
    // Zero or several folders after the attempt give folderOutcomeUnknown. For example, a 503 with
    // no folder created leaves the list empty.
    if (again.size() != 1)
        fail(codes::folderOutcomeUnknown);
    co_return again.first();
}

QCoro::Task<QStringList> GraphSettingsApi::records(QString accessToken, QString group)
{
    if (!isSettingsGroup(group))
        fail(codes::invalidGroup);
    // Reading never creates the folder; with no folder the result is an empty list.
    const std::optional<QString> folderId = co_await folder(accessToken, false);
    QStringList found;
    if (!folderId)
        co_return found;
    const QString subject = QString::fromLatin1(kGraphRecordSubject);
    std::optional<QUrl> page = graph::graphPathUri(
        graph::GraphEndpoint::configured(), {v1, me, mailFolders, *folderId, messages},
        {{QStringLiteral("$top"), QStringLiteral("100")}, {QStringLiteral("$select"), QStringLiteral("id,subject")}});
    for (int number = 1; page; ++number) {
        if (number > maxMessagePages)
            fail(codes::folderTooLarge);
        const Json document = co_await _getJson(*page, accessToken);
        // Only "id" must be text; entries with a missing or non-text subject are skipped.
        for (const Json &entry : pageEntries(document, {"id"}, codes::invalidIndex)) {
            QString holder;
            const QString *entrySubject = textMember(entry, "subject", holder);
            if (!entrySubject || *entrySubject != subject)
                continue;
            const QString id = checkedId(json::toQString(entry["id"]));
            const QUrl content = graph::graphPathUri(graph::GraphEndpoint::configured(),
                                                     {v1, me, messages, id, QStringLiteral("$value")});
            // Each matching message's raw MIME is fetched in turn, bounded by
            // maxRecordMessageBytes.
            const graph::GraphHttpResponse response = co_await _http->get(content, accessToken, maxRecordMessageBytes);
            if (response.status != 200)
                throw graph::GraphMailException::unexpectedStatus(response.status);
            // A nullopt skips the message instead of failing.
            std::optional<QString> record = decodeGraphSettingsRecord(response.body, group);
            if (!record)
                continue;
            found.append(std::move(*record));
            // Checked after appending, so maxRecords records are allowed and one more fails.
            if (found.size() > maxRecords)
                fail(codes::historyLimit);
        }
        // The expected path is empty because safeDraftPage checks message pages against the folder
        // id.
        page = nextPage(document, {}, *folderId);
    }
    co_return found;
}

QCoro::Task<std::optional<QString>> GraphSettingsApi::appendWithReceipt(QString accessToken, QString email,
                                                                        QString group, QString record)
{
    if (!isSettingsGroup(group))
        fail(codes::invalidGroup);
    // These checks throw before any request is made.
    if (!isMailboxAddress(email) || record.size() > kMaxRecordChars)
        fail(codes::invalidRecord);
    // With create true, folder() either returns an id or throws, so the dereference below always
    // has a value.
    const std::optional<QString> folderId = co_await folder(accessToken, true);
    const QStringList before = co_await records(accessToken, group);
    // A record already present is not written again and nullopt is returned, so repeating an
    // append changes nothing.
    if (before.contains(record))
        co_return std::nullopt;
    const QString message = graphSettingsRecordMessage(email, group, record);
    auto creating = _drafts.createMime(accessToken, message, *folderId);
    const QString id = co_await std::move(creating);
    const QStringList after = co_await records(accessToken, group);
    // If the draft was created but the record is not listed afterwards, this fails with
    // recordNotVisible.
    if (!after.contains(record))
        fail(codes::recordNotVisible);
    co_return id;
}

// Same as appendWithReceipt, but the created message id is discarded.
QCoro::Task<void> GraphSettingsApi::append(QString accessToken, QString email, QString group, QString record)
{
    auto storing = appendWithReceipt(std::move(accessToken), std::move(email), std::move(group), std::move(record));
    co_await std::move(storing);
}

} // namespace veltrano::settings
