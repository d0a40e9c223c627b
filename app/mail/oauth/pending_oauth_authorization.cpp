/*
 * Parses the saved pending sign-in record strictly from a JSON object. Each member is read through
 * memberOrNull and must have the exact JSON type and a length in range. Every failure, whichever
 * member caused it, throws the same invalidRecord failure, so one bad member rejects the whole
 * record.
 */
#include "mail/oauth/pending_oauth_authorization.h"

#include "mail/oauth/oauth_failure.h"

#include <limits>

namespace veltrano {

namespace {

OAuthFailure invalidRecord()
{
    return OAuthFailure(QStringLiteral("The saved mail sign-in request is invalid."));
}

// Anything other than a JSON string fails. Lengths count UTF-16 units and are bounded on both
// ends.
QString stringMember(const json::Json &object, const char *name, qsizetype minimum, qsizetype maximum)
{
    const json::Json &value = json::memberOrNull(object, name);
    if (!value.is_string())
        throw invalidRecord();
    QString text = QString::fromStdString(value.get_ref<const std::string &>());
    if (text.size() < minimum || text.size() > maximum)
        throw invalidRecord();
    return text;
}

// A JSON integer that fits 64 bits; reals and texts are refused.
qint64 integerMember(const json::Json &object, const char *name)
{
    const json::Json &value = json::memberOrNull(object, name);
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        // Values of 2^63 and above do not fit qint64, and casting them would wrap to a negative
        // number.
        if (unsignedValue > std::uint64_t(std::numeric_limits<qint64>::max()))
            throw invalidRecord();
        return qint64(unsignedValue);
    }
    // After the unsigned branch only negative integers remain valid; reals, strings, booleans and
    // null are refused.
    if (!value.is_number_integer())
        throw invalidRecord();
    return value.get<std::int64_t>();
}

} // namespace

PendingOAuthAuthorization PendingOAuthAuthorization::fromJson(const json::Json &object)
{
    // is_object short-circuits first, so integerMember never sees a non-object. A version of 2 is
    // refused like a missing one.
    if (!object.is_object() || integerMember(object, "version") != 1)
        throw invalidRecord();
    // state and codeVerifier have no bound of their own; the store's 4,096-character cap on the
    // stored text limits them.
    constexpr qsizetype unbounded = std::numeric_limits<qsizetype>::max();
    PendingOAuthAuthorization record;
    // Only accountId must be non-empty; email and displayName may be "".
    record.accountId = stringMember(object, "accountId", 1, kMaxAccountId);
    record.email = stringMember(object, "email", 0, kMaxEmail);
    record.displayName = stringMember(object, "displayName", 0, kMaxDisplayName);
    record.state = stringMember(object, "state", 0, unbounded);
    record.codeVerifier = stringMember(object, "codeVerifier", 0, unbounded);
    record.createdAtEpochSeconds = integerMember(object, "createdAtEpochSeconds");
    return record;
}

} // namespace veltrano
