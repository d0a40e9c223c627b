/*
 * Merges restored accounts into the device list, matching them by id or by normalised e-mail
 * address.
 */
#include "data/backup/account_backup_merge.h"

#include "core/white_space.h"

namespace veltrano {
namespace {

QString comparableEmail(const ClientAccount &account) { return trimWhiteSpace(account.email()).toString().toLower(); }

} // namespace

QList<ClientAccount> mergeImportedAccounts(const QList<ClientAccount> &existing, const QList<ClientAccount> &imported)
{
    QList<ClientAccount> merged = existing;
    for (const ClientAccount &account : imported) {
        const QString email = comparableEmail(account);
        // merged grows during the loop, so a later imported account can replace an earlier
        // imported one, id and all.
        const auto same = std::find_if(merged.begin(), merged.end(), [&](const ClientAccount &candidate) {
            return candidate.id() == account.id() || comparableEmail(candidate) == email;
        });
        if (same == merged.end())
            merged.append(account);
        else
            *same = account;
    }
    return merged;
}

} // namespace veltrano
