/*
 * Turns Graph JSON answers into read records, and each kind of answer fails under its own code. A
 * list answer first passes readGraphPageDocument, which checks the envelope and parses the next
 * link. readPage then runs the entry parser over every entry and only afterwards tests the link
 * against the listing path. Lenient helpers give none or null for a missing or mistyped member,
 * while strict ones throw "invalid_response".
 */
#include "mail/graph/graph_response_readers.h"

#include "mail/graph/graph_id.h"
#include "mail/graph/graph_mail_exception.h"
#include "core/text_checks.h"
#include "core/white_space.h"

#include "core/errors.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <limits>

namespace veltrano::graph {

using json::Json;

namespace {

// Being [[noreturn]], it can end a value-returning function with no return after it, as in
// nonnegativeInt and validatedPageLink.
[[noreturn]] void fail(const char *code) { throw GraphMailException(QString::fromLatin1(code)); }

// The parsed document; malformed UTF-8 or JSON fails with `code`.
Json parsedBody(const QByteArray &body, const char *code)
{
    try {
        return json::parse(body);
    } catch (const FormatError &) {
        fail(code);
    }
}

// `key` of an object as a string, or nullopt when absent or of another kind.
std::optional<QString> stringMember(const Json &object, const char *key)
{
    if (!object.is_object())
        return std::nullopt;
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return json::toQString(*found);
}

// The result points into `object` and is null when the member is absent or not an object. Chained
// lookups such as from.emailAddress therefore stop at the first missing level.
const Json *objectMember(const Json &object, const char *key)
{
    if (!object.is_object())
        return nullptr;
    const auto found = object.find(key);
    return found != object.end() && found->is_object() ? &*found : nullptr;
}

// A JSON string of 1 to 8,192 units.
QString requiredText(const Json &object, const char *key)
{
    const std::optional<QString> text = stringMember(object, key);
    if (!text || text->isEmpty() || text->size() > maxGraphTextLength)
        fail(codes::invalidResponse);
    return *text;
}

// A JSON integer of 0 or more; a number with a fraction or an exponent is
// stored as a real and does not count, even 2.0.
std::int64_t nonnegativeInt(const Json &object, const char *key)
{
    const auto found = object.find(key);
    if (found == object.end())
        fail(codes::invalidResponse);
    // The unsigned value is bounded by the int64 maximum before the cast, so 9223372036854775808
    // fails instead of wrapping negative.
    if (found->is_number_unsigned()) {
        const auto value = found->get<Json::number_unsigned_t>();
        if (value > Json::number_unsigned_t(std::numeric_limits<std::int64_t>::max()))
            fail(codes::invalidResponse);
        return std::int64_t(value);
    }
    // Otherwise a signed integer must be 0 or more. A value of -1, a real, or any other kind falls
    // through to the failure.
    if (found->is_number_integer() && found->get<Json::number_integer_t>() >= 0)
        return found->get<Json::number_integer_t>();
    fail(codes::invalidResponse);
}

template <typename Entry, typename Parse>
GraphPage<Entry> readPage(const QByteArray &body, const QStringList &expectedSegments, const GraphEndpoint &endpoint,
                          Parse parse)
{
    // The whole envelope is checked before any entry is parsed. An entry its parser rejects throws
    // and discards the whole page.
    const GraphPageDocument document = readGraphPageDocument(body);
    GraphPage<Entry> page;
    page.items.reserve(qsizetype(document.entries.size()));
    for (const Json &entry : document.entries)
        page.items.append(parse(entry));
    // The link is tested after the entries, so a page with a bad entry fails with
    // "invalid_response" even when its link is bad too.
    if (document.nextLink)
        page.nextPage = validatedPageLink(*document.nextLink, expectedSegments, endpoint);
    return page;
}

} // namespace

GraphPageDocument readGraphPageDocument(const QByteArray &body)
{
    Json document = parsedBody(body, codes::invalidResponse);
    if (!document.is_object())
        fail(codes::invalidResponse);
    const auto value = document.find("value");
    // The 1,000-entry cap is tested before the entries are walked.
    if (value == document.end() || !value->is_array() || qsizetype(value->size()) > maxGraphPageEntries)
        fail(codes::invalidResponse);
    for (const Json &entry : *value)
        if (!entry.is_object())
            fail(codes::invalidResponse);

    GraphPageDocument page;
    const auto link = document.find("@odata.nextLink");
    if (link != document.end() && !link->is_null()) {
        if (!link->is_string())
            fail(codes::invalidNextPage);
        // StrictMode makes QUrl refuse malformed text rather than correct it.
        const QUrl uri(json::toQString(*link), QUrl::StrictMode);
        if (!uri.isValid())
            fail(codes::invalidNextPage);
        page.nextLink = uri;
    }
    page.entries = std::move(*value);
    return page;
}

GraphFolder parseGraphFolder(const Json &entry)
{
    GraphFolder folder;
    folder.id = requiredText(entry, "id");
    folder.displayName = requiredText(entry, "displayName");
    folder.unreadItemCount = nonnegativeInt(entry, "unreadItemCount");
    folder.childFolderCount = nonnegativeInt(entry, "childFolderCount");
    folder.totalItemCount = nonnegativeInt(entry, "totalItemCount");
    return folder;
}

GraphPage<GraphFolder> readFolderPage(const QByteArray &body, const QStringList &expectedSegments,
                                      const GraphEndpoint &endpoint)
{
    return readPage<GraphFolder>(body, expectedSegments, endpoint, parseGraphFolder);
}

GraphFolder readFolder(const QByteArray &body)
{
    const Json document = parsedBody(body, codes::invalidResponse);
    if (!document.is_object())
        fail(codes::invalidResponse);
    return parseGraphFolder(document);
}

GraphMessageSummary parseMessageSummary(const Json &entry, const QString &folderId)
{
    GraphMessageSummary summary;
    summary.id = requiredText(entry, "id");
    summary.folderId = folderId;
    // Unlike id and receivedDateTime, a missing or mistyped subject or sender leaves "" rather
    // than failing.
    summary.subject = stringMember(entry, "subject").value_or(QString());
    const Json *address = nullptr;
    if (const Json *from = objectMember(entry, "from"))
        address = objectMember(*from, "emailAddress");
    if (address) {
        summary.fromAddress = stringMember(*address, "address").value_or(QString());
        summary.fromName = stringMember(*address, "name").value_or(QString());
    }
    // parseGraphDateTime answers an unusable text with an invalid value, not an exception, so the
    // failure is raised here. A date alone is one such text.
    summary.receivedDateTime = parseGraphDateTime(requiredText(entry, "receivedDateTime"));
    if (!summary.receivedDateTime.isValid())
        fail(codes::invalidResponse);
    const auto isRead = entry.find("isRead");
    // Only a JSON true marks the message read; the string "true" or the number 1 leaves it unread.
    summary.isRead = isRead != entry.end() && isRead->is_boolean() && isRead->get<bool>();
    const Json *flag = objectMember(entry, "flag");
    summary.flagged = flag && stringMember(*flag, "flagStatus") == QStringLiteral("flagged");
    return summary;
}

GraphPage<GraphMessageSummary> readMessagePage(const QByteArray &body, const QString &folderId,
                                               const QStringList &expectedSegments, const GraphEndpoint &endpoint)
{
    return readPage<GraphMessageSummary>(body, expectedSegments, endpoint,
                                         [&](const Json &entry) { return parseMessageSummary(entry, folderId); });
}

QString readWellKnownFolderId(const QByteArray &body)
{
    const std::optional<QString> id = stringMember(parsedBody(body, codes::invalidResponse), "id");
    if (!id || !isGraphId(*id))
        fail(codes::invalidResponse);
    return *id;
}

GraphAccountIdentity readIdentity(const QByteArray &body)
{
    const Json document = parsedBody(body, codes::invalidIdentity);
    if (!document.is_object())
        fail(codes::invalidIdentity);
    QString address;
    const std::optional<QString> mail = stringMember(document, "mail");
    // A blank "mail" such as "  " falls back to the principal name. When that fallback is not a
    // string either, the address stays empty for the length and shape tests.
    if (mail && !trimWhiteSpace(*mail).isEmpty())
        address = trimWhiteSpace(*mail).toString();
    else if (const std::optional<QString> principal = stringMember(document, "userPrincipalName"))
        address = trimWhiteSpace(*principal).toString();

    if (address.size() > maxIdentityAddressLength || !isMailAddressShape(address))
        fail(codes::invalidIdentity);
    return GraphAccountIdentity{address};
}

QString readMovedMessageId(const QByteArray &body)
{
    const std::optional<QString> id = stringMember(parsedBody(body, codes::invalidMoveResponse), "id");
    if (!id || !isGraphId(*id))
        fail(codes::invalidMoveResponse);
    return *id;
}

QUrl validatedPageLink(const QUrl &link, const QStringList &expectedSegments, const GraphEndpoint &endpoint)
{
    // The address rule runs first, so a link it refuses throws its own error before any path is
    // compared.
    requireGraphUri(link, endpoint);
    const QStringList segments = decodedPathSegments(link);
    // Segments are compared after decoding, so a percent-encoded id still equals the id in the
    // listing path.
    if (segments == expectedSegments)
        return link;
    // Graph also writes a folder's listing as /v1.0/me/mailFolders('<id>')/<listing>.
    if (expectedSegments.size() == 5 && segments.size() == 4
        && (expectedSegments[4] == QLatin1String("messages") || expectedSegments[4] == QLatin1String("childFolders"))
        && segments[0] == expectedSegments[0] && segments[1] == expectedSegments[1]
        && segments[3] == expectedSegments[4]) {
        static const QString open = QStringLiteral("mailFolders('");
        static const QString close = QStringLiteral("')");
        const QString &folder = segments[2];
        // The length test keeps the slice valid. "mailFolders('abcd')" has 19 units, 13 before the
        // id and 2 after, giving sliced(13, 4) = "abcd"; "mailFolders(')" with 14 units is
        // refused.
        if (folder.size() >= open.size() + close.size() && folder.startsWith(open) && folder.endsWith(close)) {
            const QString id = folder.sliced(open.size(), folder.size() - open.size() - close.size());
            // A listing asked for by "inbox" has no id in its path to compare against, so any id
            // that obeys the id rule is accepted.
            if (isGraphId(id) && (id == expectedSegments[3] || expectedSegments[3] == QLatin1String("inbox")))
                return link;
        }
    }
    fail(codes::invalidNextPage);
}

QDateTime parseGraphDateTime(const QString &text)
{
    // The pattern demands a time after the date and accepts "T" or a space between them. It allows
    // optional seconds with a "." or "," fraction, and captures the zone (Z, or an hour offset
    // with optional minutes) as group 1.
    static const QRegularExpression shape(QStringLiteral(
        "^[0-9]{4}-[0-9]{2}-[0-9]{2}[T ][0-9]{2}:[0-9]{2}(?::[0-9]{2}(?:[.,][0-9]+)?)?(Z|[+-][0-9]{2}(?::?[0-9]{2})?)?$"));
    const QRegularExpressionMatch match = shape.match(text);
    if (!match.hasMatch())
        return {};
    // Texts the pattern admits but Qt cannot read, such as month 13, end here as invalid.
    QDateTime at = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!at.isValid())
        return {};
    // Without a zone Qt reads local time; setting UTC keeps the wall-clock value, so 12:00 stays
    // 12:00 UTC.
    if (!match.hasCaptured(1))
        at.setTimeZone(QTimeZone::utc()); // Graph writes UTC; a bare time is read as such
    // Offsets are converted: 12:00+02:00 becomes 10:00 UTC.
    return at.toUTC();
}

} // namespace veltrano::graph
