#pragma once
// Gives the mail gateway an OAuth account with usable tokens. The stored
// copy (the account vault) is the truth: the refresher works from it, and
// refreshed tokens go back into the vault.
//
// Writing back: a token request can take up to a minute, and the account
// may be edited, re-signed-in or deleted meanwhile. So the resolver re-reads
// the list after the refresh and changes only the three token fields of the
// current entry with that id, and only while that entry still holds the
// tokens the refresh started from; a deleted entry, or one that received
// other tokens meanwhile (a fresh sign-in, another process's refresh), is
// left as it is and nothing is written.
//
// Holds only its functions and refreshers; cheap to build per call.

#include "domain/client_account.h"
#include "mail/oauth/oauth_account_refresher.h"

#include <QCoroTask>
#include <QList>

#include <functional>
#include <memory>
#include <optional>

namespace veltrano {

class AccountVault;

class BackgroundOAuthResolver {
public:
    using ReadAccounts = std::function<QCoro::Task<QList<ClientAccount>>()>;
    using WriteAccounts = std::function<QCoro::Task<void>(QList<ClientAccount>)>;
    // Gives the current list to `change` and writes what it returns; writes
    // nothing when it returns nullopt. With no other write of this process
    // in between, when the store allows.
    using ListChange = std::function<std::optional<QList<ClientAccount>>(const QList<ClientAccount> &)>;
    using UpdateAccounts = std::function<QCoro::Task<void>(ListChange)>;
    using Refreshers = QList<std::shared_ptr<OAuthAccountRefresher>>;

    // Reads and writes through the two functions (read, change, write).
    BackgroundOAuthResolver(ReadAccounts readAccounts, WriteAccounts writeAccounts, Refreshers refreshers);
    // Over the account vault, whose update() keeps the re-read and the
    // write together within this process. The vault must outlive the calls.
    BackgroundOAuthResolver(const AccountVault &vault, Refreshers refreshers);

    // `refreshers` in priority order; null entries (a factory that returned
    // nothing) are skipped. Failures of reading, refreshing and writing pass
    // on unchanged.
    QCoro::Task<ClientAccount> resolve(ClientAccount account, bool forceRefresh = false) const;

private:
    ReadAccounts _readAccounts;
    UpdateAccounts _updateAccounts;
    Refreshers _refreshers;
};

} // namespace veltrano
