#pragma once
// The encrypted offline copy of what the user last saw of each account: its
// folder list and, per folder, the newest page of message headers with the
// bodies that were opened. The workspace shows it before the server answers
// and when the server cannot be reached; the provider stays the source of
// truth, so the whole copy may be deleted at any time.
//
// Optimistic writes keep an account's copy from going back in time: a
// refresh captures a token before it asks the server and passes it to
// saveFolders and saveHeaders, which fail with MailboxCacheChanged when any
// other write to the same account (in any folder, from any process) or a
// clearing came in between. Writes without a token are best effort.
//
// States: open (from a successful open()) -> closed (close()). After close,
// every operation fails with StateError "Mail cache is closed." before it
// touches the file, and isRefreshCurrent() answers false.
//
// Within the process all work on one account scope runs one action at a
// time (MailboxCacheQueue); forgetAccount, clearSavedMail and close first
// wait for the work queued on every scope. Between processes the store's
// immediate transactions and generations do the same job.
//
// Every method runs on the thread that opened the cache. The cache must
// outlive its calls; pass records by value to the asynchronous ones.

#include "data/vaults/mail_cache_vault.h"
#include "data/cache/mailbox_cache_queue.h"
#include "data/cache/mailbox_cache_refresh.h"
#include "data/cache/mailbox_cache_store.h"
#include "domain/client_account.h"
#include "domain/mail_folder.h"
#include "domain/mail_item.h"
#include "platform/clock.h"
#include "platform/random_source.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace veltrano {

class MailboxCache {
public:
    // Opens the cache on the file at `path` (created when missing) with its
    // key from `vault` (mailbox_cache_store.h lists the failures). Opens in
    // one process run one after another: each waits until every open started
    // before it has finished, successfully or not. `clock` and `random` must
    // outlive the cache.
    static QCoro::Task<std::unique_ptr<MailboxCache>> open(QString path, MailCacheVault vault,
                                                           Clock &clock = Clock::system(),
                                                           RandomSource &random = RandomSource::secure());
    ~MailboxCache();
    MailboxCache(const MailboxCache &) = delete;
    MailboxCache &operator=(const MailboxCache &) = delete;

    // The token of a refresh of `account` that starts now.
    QCoro::Task<MailboxCacheRefresh> captureRefresh(ClientAccount account);
    // True while the cache is open, issued the token, and no write to the
    // token's account happened since it was captured or last used.
    bool isRefreshCurrent(const MailboxCacheRefresh &token);

    // Replaces the folder list and drops the message lists of folders it no
    // longer holds. FormatError "Too many folders for offline storage." past
    // 1,000 folders.
    QCoro::Task<void> saveFolders(ClientAccount account, QList<MailFolder> folders,
                                  std::optional<MailboxCacheRefresh> refresh = std::nullopt);
    // Replaces a folder's message list with `page` (newest first), keeping
    // bodies already saved for the same messages, within the list bounds
    // (mailbox_cache_lists.h). FormatError "Invalid offline message
    // identity." (nothing written) for a page that does not belong together.
    QCoro::Task<void> saveHeaders(ClientAccount account, QString folderPath, QList<MailItem> page,
                                  std::optional<MailboxCacheRefresh> refresh = std::nullopt);
    // Replaces one saved message in place (after it was read, flagged or
    // marked read). A message that is not in its folder's saved list is not
    // added: nothing is written.
    QCoro::Task<void> saveMessage(ClientAccount account, MailItem message);
    // Removes one message from its folder's saved list (after a move or a
    // delete). A folder without a saved list gets an empty one.
    QCoro::Task<void> forgetMessage(ClientAccount account, MailItem message);

    // The saved lists; empty when none.
    QCoro::Task<QList<MailItem>> messages(ClientAccount account, QString folderPath);
    QCoro::Task<QList<MailFolder>> folders(ClientAccount account);

    // Deletes everything saved for the account, in every scope it had; its
    // earlier tokens are no longer current.
    QCoro::Task<void> forgetAccount(ClientAccount account);
    // Deletes every snapshot of every account; every earlier token is stale.
    QCoro::Task<void> clearSavedMail();
    MailboxCacheUsage usage();

    // Ends the cache's use in this process once the queued work is done.
    QCoro::Task<void> close();
    bool isClosed() const { return _closed; }

private:
    explicit MailboxCache(std::unique_ptr<MailboxCacheStore> store);

    void throwIfClosed() const;
    // Registers the account's scope (each operation does so first: a scope
    // deleted by forgetAccount or clearSavedMail comes back with the next
    // operation) and returns it.
    QString registerScope(const ClientAccount &account);
    // Reads the message list of a folder with its revision.
    MailboxCacheStore::Snapshot messageList(const QString &scope, const QString &folderPath);
    void writeMessages(const QString &scope, const QString &folderPath, std::int64_t expectedRevision,
                       const QList<MailItem> &messages, const std::optional<MailboxCacheRefresh> &refresh);

    std::unique_ptr<MailboxCacheStore> _store;
    MailboxCacheQueue _queue;
    bool _closed = false;
};

} // namespace veltrano
