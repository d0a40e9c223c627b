/*
 * Reads and writes the payload of a notification. A payload is either bare monitor text or a JSON
 * object with short member names ("k", "m", "a", "g", "u", "v"). parse tries the bare form first
 * and otherwise hands the parsed JSON to parseObject, which checks each member. encode writes the
 * bare form whenever monitor is the only field set, so such a selection travels as plain text.
 */
#include "notifications/mail_notification_selection.h"

#include "core/errors.h"
#include "core/json.h"
#include "core/text_checks.h"

#include <algorithm>
#include <limits>

namespace veltrano {

namespace {

constexpr qsizetype maxGraphIdLength = 8192;
// Upper bound of uid and uidValidity; with the lower bound 1 in uidMember, zero is never accepted.
constexpr std::uint64_t maxUid = std::numeric_limits<std::uint32_t>::max();

bool isIdCharacter(QChar c) noexcept
{
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'_' ||
           u == u'-';
}

bool isIdText(const QString &text, qsizetype minLength)
{
    // Used for monitors (16 to 128 characters) and account ids (1 to 128); an empty text fails
    // both.
    return text.size() >= minLength && text.size() <= 128 && std::all_of(text.begin(), text.end(), isIdCharacter);
}

// A JSON string member, or none when absent or of another type.
std::optional<QString> stringMember(const json::Json &object, std::string_view key)
{
    const json::Json &value = json::memberOrNull(object, key);
    if (!value.is_string())
        return std::nullopt;
    return json::toQString(value);
}

// 1..2^32-1 as a JSON integer (not a real, not a text), else none.
std::optional<std::uint32_t> uidMember(const json::Json &value)
{
    // A JSON integer may be held as unsigned or signed depending on how it was parsed, so both are
    // checked against 1..2^32-1: 4294967296 and -5 give none, 42 gives 42. Reals and strings reach
    // neither branch.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number >= 1 && number <= maxUid)
            return static_cast<std::uint32_t>(number);
        return std::nullopt;
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number >= 1 && static_cast<std::uint64_t>(number) <= maxUid)
            return static_cast<std::uint32_t>(number);
    }
    return std::nullopt;
}

std::optional<MailNotificationSelection> parseObject(const json::Json &object)
{
    if (!object.is_object())
        return std::nullopt;
    const std::optional<QString> monitor = stringMember(object, "m");
    const std::optional<QString> accountId = stringMember(object, "a");
    // A "k" member that is present but not a string, or not a valid key, rejects the whole
    // payload, unlike "m" and "a", which are only dropped when invalid.
    const bool hasKey = object.contains("k");
    std::optional<QString> groupKey;
    if (hasKey) {
        groupKey = stringMember(object, "k");
        if (!groupKey || !MailNotificationSelection::isValidGroupKey(*groupKey))
            return std::nullopt;
    }
    const bool validMonitor = monitor && MailNotificationSelection::isValidMonitor(*monitor);
    const bool validAccount = accountId && MailNotificationSelection::isValidAccountId(*accountId);
    // At least one way to reach a mailbox must remain: a valid monitor, a valid account id, or a
    // group key.
    if (!validMonitor && !validAccount && !hasKey)
        return std::nullopt;

    std::optional<QString> graphId;
    if (object.contains("g")) {
        graphId = stringMember(object, "g");
        if (!graphId || !MailNotificationSelection::isValidGraphId(*graphId))
            return std::nullopt;
    }

    const bool hasU = object.contains("u");
    const bool hasV = object.contains("v");
    std::optional<std::uint32_t> uid;
    std::optional<std::uint32_t> uidValidity;
    // "u" and "v" come as a pair of valid ids or not at all, and never beside "g": an object with
    // "u" alone, a zero uid, or both "u" and "g" is rejected.
    if (hasU || hasV) {
        if (!hasU || !hasV)
            return std::nullopt;
        uid = uidMember(object.at("u"));
        uidValidity = uidMember(object.at("v"));
        if (!uid || !uidValidity)
            return std::nullopt;
        if (graphId)
            return std::nullopt;
    }

    // Only valid monitor and account texts are kept; an invalid one disappears without rejecting
    // the payload, as long as the check above passed.
    MailNotificationSelection selection;
    if (validMonitor)
        selection.monitor = monitor;
    if (validAccount)
        selection.accountId = accountId;
    selection.uid = uid;
    selection.uidValidity = uidValidity;
    selection.graphId = graphId;
    selection.groupKey = groupKey;
    return selection;
}

} // namespace

bool MailNotificationSelection::isValidMonitor(const QString &text) { return isIdText(text, 16); }

bool MailNotificationSelection::isValidAccountId(const QString &text) { return isIdText(text, 1); }

bool MailNotificationSelection::isValidGroupKey(const QString &text)
{
    static const QString prefix = QStringLiteral("veltrano.new-mail.");
    // Exactly the prefix followed by eight lowercase hex digits, the form groupKeyForSelection
    // produces; uppercase digits fail.
    if (text.size() != prefix.size() + 8 || !text.startsWith(prefix))
        return false;
    return std::all_of(text.begin() + prefix.size(), text.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f');
    });
}

bool MailNotificationSelection::isValidGraphId(const QString &text)
{
    // Graph ids are not limited to id characters: only emptiness, the 8192 length limit and
    // containsAsciiControl decide.
    return !text.isEmpty() && text.size() <= maxGraphIdLength && !containsAsciiControl(text);
}

std::optional<MailNotificationSelection> MailNotificationSelection::parse(const std::optional<QString> &payload) noexcept
{
    if (!payload)
        return std::nullopt;
    // Bare text is tried first; a JSON object starts with "{", which is not an id character, so it
    // is never taken for a monitor.
    if (isValidMonitor(*payload)) {
        MailNotificationSelection selection;
        selection.monitor = *payload;
        return selection;
    }
    try {
        // parseObject rejects any JSON value that is not an object, such as an array or a number.
        return parseObject(json::parse(*payload));
    } catch (...) {
        // Malformed text, too deep, or anything else: the payload names nothing.
        return std::nullopt;
    }
}

QString MailNotificationSelection::encode() const
{
    // The bare form is written only when monitor is the sole field that would appear; a lone uid
    // without uidValidity is never written, so it does not force the object form.
    if (!accountId && !groupKey && !graphId && !namesImapMessage()) {
        if (!monitor)
            throw ArgumentError(QStringLiteral("The notification names no mailbox."));
        return *monitor;
    }
    json::Json object = json::Json::object();
    if (groupKey)
        object["k"] = json::fromQString(*groupKey);
    if (monitor)
        object["m"] = json::fromQString(*monitor);
    if (accountId)
        object["a"] = json::fromQString(*accountId);
    if (graphId)
        object["g"] = json::fromQString(*graphId);
    // uid and uidValidity are written only as a pair, matching what parseObject requires.
    if (namesImapMessage()) {
        object["u"] = *uid;
        object["v"] = *uidValidity;
    }
    return json::dumpText(object);
}

} // namespace veltrano
