/*
 * Creates draft messages from MIME text and lists a folder's snapshot drafts. Listing pages
 * through the folder's messages and keeps the snapshot-subject drafts. For each one it fetches the
 * internet message headers and turns them into a GraphDraftRecord through recordFromHeaders. Each
 * record is numbered with stableUid. Every nextLink is checked with safeDraftPage before it is
 * followed. The results are checked for uid collisions and the record limit, then sorted by uid.
 * The two transports are shared pointers given at construction, and the class keeps no other
 * state.
 */
#include "mail/graph/graph_draft_api.h"

#include "mail/graph/graph_address.h"
#include "mail/graph/graph_id.h"
#include "mail/graph/graph_mail_exception.h"
#include "mail/graph/graph_response_readers.h"

#include "core/errors.h"
#include "domain/marker.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace veltrano::graph {

using json::Json;

namespace {

const QString v1 = QStringLiteral("v1.0");
const QString me = QStringLiteral("me");
const QString mailFolders = QStringLiteral("mailFolders");
const QString messages = QStringLiteral("messages");

// recordFromHeaders lowercases every received header name. The single() lookups lowercase these
// names too, but the version, clock and deleted names are looked up as written, so they must stay
// lowercase.
const QString snapshotVersionHeader = QStringLiteral("x-veltrano-graph-snapshot-version");
const QString draftIdHeader = QStringLiteral("X-Veltrano-Draft-ID");
const QString revisionHeader = QStringLiteral("X-Veltrano-Draft-Revision");
const QString parentsHeader = QStringLiteral("X-Veltrano-Draft-Parents");
const QString clockHeader = QStringLiteral("x-veltrano-draft-clock");
const QString deletedHeader = QStringLiteral("x-veltrano-draft-deleted");

[[noreturn]] void fail(const char *code) { throw GraphMailException(QString::fromLatin1(code)); }

// Only 200 passes; any other status, even another 2xx, becomes an unexpected-status failure.
void requireOk(const GraphHttpResponse &response)
{
    if (response.status != 200)
        throw GraphMailException::unexpectedStatus(response.status);
}

// Strict UTF-8 JSON holding an object; anything else "invalid_draft_response".
Json jsonMap(const QByteArray &bytes)
{
    // A parse failure of either exception type and a non-object document all end in the same
    // invalid-response code.
    try {
        Json document = json::parse(bytes);
        if (document.is_object())
            return document;
    } catch (const Failure &) {
    } catch (const std::exception &) {
    }
    fail(draftCodes::invalidDraftResponse);
}

std::optional<QString> textMember(const Json &object, const char *key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return json::toQString(*found);
}

// The 201 answer's id; any failure leaves the outcome unknown.
QString createdId(const QByteArray &body)
{
    // The id must be non-empty, within maxGraphIdLength and free of control characters before it
    // is returned.
    try {
        const Json document = json::parse(body);
        if (document.is_object()) {
            const std::optional<QString> id = textMember(document, "id");
            if (id && !id->isEmpty() && id->size() <= maxGraphIdLength && !hasControlCharacter(*id))
                return *id;
        }
    } catch (const Failure &) {
    } catch (const std::exception &) {
    }
    fail(draftCodes::draftOutcomeUnknown);
}

// "missing_x_veltrano_draft_id" and its kin.
QString missingCode(const QString &header)
{
    // "X-Veltrano-Draft-Parents" gives "missing_x_veltrano_draft_parents".
    return QStringLiteral("missing_") + header.toLower().replace(u'-', u'_');
}

// Built outside the coroutine: GCC mishandles conditional temporaries in
// coroutine bodies.
QUrl createUri(const std::optional<QString> &folderId)
{
    // The folder id is checked before it goes into the path.
    if (folderId)
        return graphPathUri(GraphEndpoint::configured(), {v1, me, mailFolders, checkedGraphId(*folderId), messages});
    return graphPathUri(GraphEndpoint::configured(), {v1, me, messages});
}

} // namespace

GraphDraftApi::GraphDraftApi(std::shared_ptr<GraphDraftCreateTransport> create,
                             std::shared_ptr<GraphHttpTransport> http)
    : _create(std::move(create)), _http(std::move(http))
{
}

QCoro::Task<QString> GraphDraftApi::createMime(QString accessToken, QString mime, std::optional<QString> folderId)
{
    const QByteArray utf8 = mime.toUtf8();
    // The limit applies to the UTF-8 bytes before base64. At the limit of 3,145,728 bytes the
    // encoded body is 4,194,304 characters.
    if (utf8.isEmpty() || utf8.size() > maxMimeBytes)
        fail(draftCodes::invalidDraftMime);
    const QUrl uri = createUri(folderId);
    const GraphHttpResponse response = co_await _create->create(uri, accessToken, utf8.toBase64());
    // Only 201 Created counts as success here.
    if (response.status != 201)
        throw GraphMailException::unexpectedStatus(response.status);
    co_return createdId(response.body);
}

QCoro::Task<QList<GraphDraftRecord>> GraphDraftApi::records(QString accessToken, QString folderId)
{
    // The check makes a bad folder id fail before any request. The raw id is then used both in the
    // path and in the next-page comparison.
    checkedGraphId(folderId);
    // `page` is the next address to fetch; clearing it ends the loop.
    std::optional<QUrl> page = graphPathUri(
        GraphEndpoint::configured(), {v1, me, mailFolders, folderId, messages},
        {{QStringLiteral("$top"), QStringLiteral("100")},
         {QStringLiteral("$select"), QStringLiteral("id,subject,isDraft,createdDateTime")}});
    QList<GraphDraftRecord> found;
    QSet<std::uint32_t> uids;
    // `number` counts fetches, so a 22nd page fails before it is requested.
    for (int number = 1; page; ++number) {
        if (number > maxPages)
            fail(draftCodes::draftFolderTooLarge);
        const GraphHttpResponse response = co_await _http->get(*page, accessToken, maxPageBytes);
        requireOk(response);
        const Json document = jsonMap(response.body);
        const auto value = document.find("value");
        // A page with more than 100 entries fails the listing; it is not trimmed.
        if (value == document.end() || !value->is_array() || value->size() > std::size_t(maxPageEntries))
            fail(draftCodes::invalidDraftIndex);
        for (const Json &entry : *value) {
            // Every entry needs a string id, even one skipped below, and a non-object entry fails
            // the listing.
            const std::optional<QString> id = entry.is_object() ? textMember(entry, "id") : std::nullopt;
            if (!id)
                fail(draftCodes::invalidDraftIndex);
            const auto isDraft = entry.find("isDraft");
            // A missing subject gives an empty optional, which never equals the snapshot subject,
            // so the entry is skipped.
            if (textMember(entry, "subject") != QString::fromLatin1(graphSnapshotSubject) || isDraft == entry.end()
                || !isDraft->is_boolean() || !isDraft->get<bool>())
                continue;
            checkedGraphId(*id);
            std::optional<QDateTime> created;
            if (const std::optional<QString> text = textMember(entry, "createdDateTime")) {
                // An absent or unparsable date leaves the creation time empty rather than failing.
                const QDateTime at = parseGraphDateTime(*text);
                if (at.isValid())
                    created = at.toUTC();
            }
            // One header request runs per candidate, one after another. An empty result means the
            // draft carries no version header.
            std::optional<GraphDraftRecord> record = co_await _record(accessToken, *id, created);
            if (!record)
                continue;
            // Two ids that hash to the same uid fail the listing, since the uid must identify one
            // draft.
            if (uids.contains(record->uid))
                fail(draftCodes::draftIdentityCollision);
            // The check comes before the append, so the 2,001st record fails.
            if (found.size() == maxRecords)
                fail(draftCodes::draftHistoryLimit);
            uids.insert(record->uid);
            found.append(std::move(*record));
        }
        // The page is cleared first, so an absent or null nextLink ends the loop.
        page.reset();
        const auto next = document.find("@odata.nextLink");
        if (next != document.end() && !next->is_null()) {
            if (!next->is_string())
                fail(codes::invalidNextPage);
            const QUrl link(json::toQString(*next), QUrl::StrictMode);
            // The link is accepted only when its decoded path names the same folder being listed.
            if (!link.isValid() || !safeDraftPage(link, folderId))
                fail(codes::invalidNextPage);
            page = link;
        }
    }
    std::sort(found.begin(), found.end(),
              [](const GraphDraftRecord &a, const GraphDraftRecord &b) { return a.uid < b.uid; });
    co_return found;
}

QCoro::Task<std::optional<GraphDraftRecord>> GraphDraftApi::_record(QString accessToken, QString id,
                                                                    std::optional<QDateTime> createdDateTime)
{
    // The id is checked before it goes into the path, and only the header list is requested.
    const QUrl uri = graphPathUri(GraphEndpoint::configured(), {v1, me, messages, checkedGraphId(id)},
                                  {{QStringLiteral("$select"), QStringLiteral("internetMessageHeaders")}});
    const GraphHttpResponse response = co_await _http->get(uri, accessToken, maxHeaderBytes);
    requireOk(response);
    co_return recordFromHeaders(response.body, id, std::move(createdDateTime));
}

std::optional<GraphDraftRecord> GraphDraftApi::recordFromHeaders(const QByteArray &body, const QString &id,
                                                                 std::optional<QDateTime> createdDateTime)
{
    const Json document = jsonMap(body);
    const auto list = document.find("internetMessageHeaders");
    if (list == document.end() || !list->is_array() || list->size() > std::size_t(maxHeaders))
        fail(draftCodes::invalidDraftHeaders);
    QHash<QString, QStringList> values;
    for (const Json &entry : *list) {
        const std::optional<QString> name = entry.is_object() ? textMember(entry, "name") : std::nullopt;
        const std::optional<QString> value = entry.is_object() ? textMember(entry, "value") : std::nullopt;
        if (!name || !value)
            fail(draftCodes::invalidDraftHeaders);
        // Names are lowercased and values appended, so a header sent twice under different cases
        // yields two values for the count checks below.
        values[name->toLower()].append(*value);
    }

    const QStringList version = values.value(snapshotVersionHeader);
    // Without a version header the message is not a snapshot and is ignored, not failed.
    if (version.isEmpty())
        return std::nullopt;
    // The version must be exactly one value, "1".
    if (version != QStringList{QStringLiteral("1")})
        fail(draftCodes::invalidDraftHeaders);
    // A required header found zero times or twice both fail with its missing code.
    const auto single = [&](const QString &header) {
        const QStringList found = values.value(header.toLower());
        if (found.size() != 1)
            throw GraphMailException(missingCode(header));
        return found.first();
    };
    GraphDraftRecord record;
    record.draftId = single(draftIdHeader);
    record.revision = single(revisionHeader);
    const QString parents = single(parentsHeader);
    const QStringList clock = values.value(clockHeader);
    const QStringList deleted = values.value(deletedHeader);
    // The clock and the deleted flag are optional but may appear at most once, and the deleted
    // flag may only be "1".
    if (clock.size() > 1 || deleted.size() > 1 || (deleted.size() == 1 && deleted.first() != QLatin1String("1")))
        fail(draftCodes::invalidDraftHeaders);
    // "-" stands for no parents; "a,b" gives two parents, each checked as a marker below.
    if (parents != QLatin1String("-"))
        record.parents = parents.split(u',');
    if (!isMarker(record.draftId) || !isMarker(record.revision) || record.parents.size() > maxParents
        || !std::all_of(record.parents.cbegin(), record.parents.cend(), [](const QString &p) { return isMarker(p); }))
        fail(draftCodes::invalidDraftHeaders);
    if (!clock.isEmpty()) {
        try {
            // A clock that does not decode fails the record with the shared headers code.
            record.clock = DraftClock::decode(clock.first());
        } catch (const Failure &) {
            fail(draftCodes::invalidDraftHeaders);
        }
    }
    record.id = id;
    record.uid = stableUid(id);
    record.deleted = !deleted.isEmpty();
    record.createdDateTime = std::move(createdDateTime);
    return record;
}

std::uint32_t GraphDraftApi::stableUid(const QString &id)
{
    // The FNV-1a offset basis and prime. An empty id returns the offset basis itself, since the
    // loop does not run.
    std::uint32_t hash = 2166136261u;
    for (const char byte : id.toUtf8()) {
        hash ^= std::uint8_t(byte);
        hash *= 16777619u;
    }
    // 0 is mapped to 1, so a uid is never 0.
    return hash == 0 ? 1 : hash;
}

bool GraphDraftApi::safeDraftPage(const QUrl &uri, const QString &folderId)
{
    if (!obeysGraphAddressRule(uri, GraphEndpoint::configured()))
        return false;
    const QStringList segments = decodedPathSegments(uri);
    // Both the plain form and the key form "/v1.0/me/mailFolders('ID')/messages" are compared
    // after decoding, so an encoded folder id still matches.
    return segments == QStringList{v1, me, mailFolders, folderId, messages}
        || segments == QStringList{v1, me, QStringLiteral("mailFolders('") + folderId + QStringLiteral("')"), messages};
}

} // namespace veltrano::graph
