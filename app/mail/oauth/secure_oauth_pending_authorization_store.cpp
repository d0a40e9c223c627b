/*
 * Reads, and conditionally deletes, the single pending-authorization record under _key. clear()
 * goes through read(), so a record that fails to parse makes clear() throw and leaves it stored.
 */
#include "mail/oauth/secure_oauth_pending_authorization_store.h"

#include "core/crypto.h"
#include "core/errors.h"
#include "mail/oauth/oauth_failure.h"
#include "platform/secure_store.h"

namespace veltrano {

QCoro::Task<std::optional<PendingOAuthAuthorization>> SecureOAuthPendingAuthorizationStore::read() const
{
    const std::optional<QString> text = co_await _store->read(_key);
    if (!text)
        co_return std::nullopt;
    const OAuthFailure invalid(QStringLiteral("The saved mail sign-in request is invalid."));
    // Checked before parsing, so oversized text is never parsed.
    if (text->size() > kMaxStoredCharacters)
        throw invalid;
    json::Json object;
    try {
        object = json::parse(*text);
    } catch (const FormatError &) {
        throw invalid;
    }
    co_return PendingOAuthAuthorization::fromJson(object);
}

QCoro::Task<void> SecureOAuthPendingAuthorizationStore::clear(QString state) const
{
    const std::optional<PendingOAuthAuthorization> record = co_await read();
    // Compared in constant time on UTF-8 bytes, so timing does not reveal how much of the state
    // matched.
    if (record && crypto::constantTimeEquals(record->state.toUtf8(), state.toUtf8()))
        co_await _store->remove(_key);
}

} // namespace veltrano
