/*
 * Derives the cache's stored names by hashing: digest turns UTF-8 text into hex SHA-256, owners
 * and message lists use it directly, and a scope hashes a JSON array of the account's connection
 * settings.
 */
#include "data/cache/mailbox_cache_identity.h"

#include "core/crypto.h"
#include "core/encoding.h"
#include "core/json.h"

namespace veltrano::mail_cache {

QString digest(const QString &text)
{
    return encoding::hexEncode(crypto::sha256(text.toUtf8()));
}

QString scopeOf(const ClientAccount &account)
{
    // A JSON array keeps field boundaries apart, so the settings ["ab","c"] and ["a","bc"] give
    // different scopes.
    json::Json settings = json::Json::array();
    settings.push_back(json::fromQString(account.id()));
    settings.push_back(json::fromQString(account.email()));
    settings.push_back(json::fromQString(account.username()));
    // Lower-casing the host makes a change in its letter case keep the same scope.
    settings.push_back(json::fromQString(account.imapHost().toLower()));
    settings.push_back(account.imapPort());
    settings.push_back(account.imapStartTls());
    return encoding::hexEncode(crypto::sha256(json::dump(settings)));
}

QString ownerOf(const ClientAccount &account) { return digest(account.id()); }

QString messageListName(const QString &folderPath) { return digest(folderPath); }

} // namespace veltrano::mail_cache
