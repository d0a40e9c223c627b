/*
 * Gives an OAuth account the tokens of its stored copy, refreshed when needed. resolve reads the
 * list, finds the stored entry by id, picks the first refresher that supports it, refreshes from
 * the stored copy and writes new tokens back through _updateAccounts. The two constructors differ
 * only in how _updateAccounts joins the re-read and the write: a plain read followed by a write,
 * or one call to AccountVault::update, where a ListChange that returns nothing becomes a thrown
 * NothingToWrite so the vault stores nothing.
 */
#include "mail/oauth/background_oauth_resolver.h"

#include "data/vaults/account_vault.h"

namespace veltrano {

namespace {

// Compares all three token fields; resolve uses it to see whether a refresh produced new tokens
// and whether the stored entry moved on.
bool sameTokens(const ClientAccount &a, const ClientAccount &b)
{
    return a.oauthAccessToken() == b.oauthAccessToken() && a.oauthRefreshToken() == b.oauthRefreshToken()
        && a.oauthExpiresAtEpochSeconds() == b.oauthExpiresAtEpochSeconds();
}

ProviderOAuthTokens tokensOf(const ClientAccount &account)
{
    return {account.oauthAccessToken(), account.oauthRefreshToken(), account.oauthExpiresAtEpochSeconds()};
}

// Thrown through AccountVault::update to leave the stored list untouched.
struct NothingToWrite {};

} // namespace

BackgroundOAuthResolver::BackgroundOAuthResolver(ReadAccounts readAccounts, WriteAccounts writeAccounts,
                                                 Refreshers refreshers)
    : _readAccounts(readAccounts)
    , _updateAccounts([read = readAccounts, write = std::move(writeAccounts)](ListChange change) -> QCoro::Task<void> {
        const QList<ClientAccount> current = co_await read();
        if (auto changed = change(current))
            co_await write(std::move(*changed));
    })
    , _refreshers(std::move(refreshers))
{
}

BackgroundOAuthResolver::BackgroundOAuthResolver(const AccountVault &vault, Refreshers refreshers)
    : _readAccounts([&vault] { return vault.read(); })
    , _updateAccounts([&vault](ListChange change) -> QCoro::Task<void> {
        // A vault Change must return a list, so "write nothing" is expressed by throwing.
        const AccountVault::Change apply = [&change](QList<ClientAccount> accounts) {
            auto changed = change(accounts);
            if (!changed)
                throw NothingToWrite{};
            return std::move(*changed);
        };
        // NothingToWrite is swallowed here; any other failure from the vault passes on.
        try {
            co_await vault.update(apply);
        } catch (const NothingToWrite &) {
        }
    })
    , _refreshers(std::move(refreshers))
{
}

QCoro::Task<ClientAccount> BackgroundOAuthResolver::resolve(ClientAccount account, bool forceRefresh) const
{
    // Accounts that do not use OAuth pass through unchanged.
    if (account.authentication() != MailAuthentication::oauth2)
        co_return account;

    const QList<ClientAccount> accounts = co_await _readAccounts();
    const auto storedAt = std::find_if(accounts.begin(), accounts.end(),
                                       [&account](const ClientAccount &a) { return a.id() == account.id(); });
    // An account not saved yet (one being set up) is never refreshed here.
    if (storedAt == accounts.end())
        co_return account;
    const ClientAccount stored = *storedAt;

    std::shared_ptr<OAuthAccountRefresher> refresher;
    for (const auto &candidate : _refreshers) {
        if (candidate && candidate->supports(stored)) {
            refresher = candidate;
            break;
        }
    }
    // Without a refresher the stored copy is returned, so the caller still gets the vault's
    // tokens.
    if (!refresher)
        co_return stored;

    // A caller holding other tokens than the vault tries the vault's first
    // instead of forcing yet another refresh.
    const bool forced = forceRefresh && sameTokens(account, stored);
    const ClientAccount fresh = co_await refresher->refreshIfNeeded(stored, forced);
    // Unchanged tokens mean there is nothing to write back.
    if (sameTokens(fresh, stored))
        co_return stored;

    std::optional<ClientAccount> result;
    const ListChange change = [&](const QList<ClientAccount> &current) -> std::optional<QList<ClientAccount>> {
        for (qsizetype i = 0; i < current.size(); ++i) {
            if (current[i].id() != fresh.id())
                continue;
            if (!sameTokens(current[i], stored)) {
                result = current[i]; // newer tokens arrived meanwhile: keep them
                return std::nullopt;
            }
            QList<ClientAccount> changed = current;
            // Only the token fields are replaced, so other edits made to the entry meanwhile are
            // kept.
            changed[i] = current[i].withOAuthTokens(tokensOf(fresh));
            result = changed[i];
            return changed;
        }
        return std::nullopt; // deleted meanwhile
    };
    co_await _updateAccounts(change);
    // result stays empty when the entry was deleted meanwhile; the fresh tokens are then returned
    // for this call but never stored.
    co_return result.value_or(fresh);
}

} // namespace veltrano
