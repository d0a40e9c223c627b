/*
 * Wraps a MailboxCacheStore with a per-scope MailboxCacheQueue and a closed flag. Each per-account
 * operation registers the account's scope, waits its turn on that scope, then reads a snapshot and
 * writes back with the revision it read, so the store can refuse a write that another writer
 * overtook. Account-wide operations drain the whole queue instead and check the closed flag again
 * after the wait. Message lists are handed to the store as a callable that writes the bounded list
 * in pieces.
 */
#include "data/cache/mailbox_cache.h"

#include "core/async/async_mutex.h"
#include "core/errors.h"
#include "data/cache/mailbox_cache_identity.h"
#include "data/cache/mailbox_cache_lists.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace veltrano {
namespace {

// Serialises opens within the process. Two overlapping opens of one file
// would otherwise deadlock on this thread: the second's immediate
// transaction blocks the thread for the busy timeout while the first, which
// holds the write lock, waits for secure storage on the same thread.
async::AsyncMutex &openChain()
{
    // A function-local static: one mutex for the whole process, created on first use.
    static async::AsyncMutex chain;
    return chain;
}

} // namespace

QCoro::Task<std::unique_ptr<MailboxCache>> MailboxCache::open(QString path, MailCacheVault vault, Clock &clock,
                                                              RandomSource &random)
{
    // The lock is held until the coroutine ends, also when the store open throws, so a failed open
    // still lets the next one proceed.
    const async::AsyncMutex::Lock turn = co_await openChain().lock();
    std::unique_ptr<MailboxCacheStore> store = co_await MailboxCacheStore::open(path, vault, clock, random);
    // Built with new because the constructor is private and make_unique could not reach it.
    co_return std::unique_ptr<MailboxCache>(new MailboxCache(std::move(store)));
}

MailboxCache::MailboxCache(std::unique_ptr<MailboxCacheStore> store) : _store(std::move(store)) {}

MailboxCache::~MailboxCache() = default;

void MailboxCache::throwIfClosed() const
{
    if (_closed)
        throw StateError(QStringLiteral("Mail cache is closed."));
}

QString MailboxCache::registerScope(const ClientAccount &account)
{
    throwIfClosed();
    QString scope = mail_cache::scopeOf(account);
    _store->registerScope(scope, mail_cache::ownerOf(account));
    return scope;
}

QCoro::Task<MailboxCacheRefresh> MailboxCache::captureRefresh(ClientAccount account)
{
    const QString scope = registerScope(account);
    const QString owner = mail_cache::ownerOf(account);
    // The generation is read while holding the scope's turn, so no write queued on the same scope
    // can slip between capturing it and returning the token.
    const MailboxCacheQueue::Turn turn = co_await _queue.enter(scope);
    co_return MailboxCacheRefresh(_store->id(), scope, owner, _store->generation(owner));
}

bool MailboxCache::isRefreshCurrent(const MailboxCacheRefresh &token)
{
    // A token from a different cache instance is never current, even when its generation number
    // happens to match.
    if (_closed || token.issuer() != _store->id())
        return false;
    return _store->generation(token.owner()) == token.generation();
}

QCoro::Task<void> MailboxCache::saveFolders(ClientAccount account, QList<MailFolder> folders,
                                            std::optional<MailboxCacheRefresh> refresh)
{
    const QString scope = registerScope(account);
    const MailboxCacheQueue::Turn turn = co_await _queue.enter(scope);
    // Checked after the turn is taken and before anything is written; 1,001 folders throws and
    // leaves the stored list as it was.
    if (folders.size() > mail_cache::kMaxFolders)
        throw FormatError(QStringLiteral("Too many folders for offline storage."));
    const QString name = mail_cache::folderListName();
    // keepNames lists the folder list's own name and the message-list name of each folder given;
    // the message lists of folders no longer in the list are the ones dropped.
    QSet<QString> keep{name};
    for (const MailFolder &folder : std::as_const(folders))
        keep.insert(mail_cache::messageListName(folder.path()));
    // The expected revision is read just before the write within the same turn; a refresh token,
    // when given, lets the store refuse the write if the account changed since the token was
    // captured.
    _store->write({
        .scope = scope,
        .name = name,
        .expectedRevision = _store->revision(scope, name),
        .list = mail_cache::encodeFolders(folders),
        .refresh = refresh,
        .keepNames = std::move(keep),
    });
}

QCoro::Task<void> MailboxCache::saveHeaders(ClientAccount account, QString folderPath, QList<MailItem> page,
                                            std::optional<MailboxCacheRefresh> refresh)
{
    const QString scope = registerScope(account);
    const MailboxCacheQueue::Turn turn = co_await _queue.enter(scope);
    // Throws before any read, so a page that fails the identity check writes nothing.
    mail_cache::checkPageIdentities(account, folderPath, page);
    // A page that carries every body takes nothing from the saved list; when
    // this connection wrote that list and nobody has since, it is known to
    // open, and only its revision is needed.
    if (std::all_of(page.cbegin(), page.cend(), [](const MailItem &m) { return m.bodyLoaded(); })) {
        // writtenRevision has no value when the list was never written by this connection or
        // someone else wrote since; then the slow path reads the saved list.
        if (const std::optional<std::int64_t> revision =
                _store->writtenRevision(scope, mail_cache::messageListName(folderPath))) {
            writeMessages(scope, folderPath, *revision, page, refresh);
            co_return;
        }
    }
    const MailboxCacheStore::Snapshot saved = messageList(scope, folderPath);
    const QList<MailItem> savedMessages = mail_cache::decodeMessages(saved.list);
    QHash<QString, const MailItem *> savedBodies;
    // When the saved list holds two copies with one identity key, the first one with a body wins;
    // the pointers stay valid because savedMessages lives until the function returns.
    for (const MailItem &message : savedMessages) {
        if (message.bodyLoaded() && !savedBodies.contains(message.identityKey()))
            savedBodies.insert(message.identityKey(), &message);
    }
    QList<MailItem> merged;
    merged.reserve(page.size());
    for (const MailItem &message : std::as_const(page))
        merged.append(mail_cache::withSavedBody(message, savedBodies.value(message.identityKey())));
    // Writing against the revision read above makes the store refuse the write if the list changed
    // between the read and the write.
    writeMessages(scope, folderPath, saved.revision, merged, refresh);
}

QCoro::Task<void> MailboxCache::saveMessage(ClientAccount account, MailItem message)
{
    const QString scope = registerScope(account);
    const MailboxCacheQueue::Turn turn = co_await _queue.enter(scope);
    const MailboxCacheStore::Snapshot saved = messageList(scope, message.folder());
    QList<MailItem> messages = mail_cache::decodeMessages(saved.list);
    const QString key = message.identityKey();
    const auto found = std::find_if(messages.begin(), messages.end(),
                                    [&key](const MailItem &stored) { return stored.identityKey() == key; });
    // Messages are saved only as part of a list; one the list does not hold
    // is not added, and the account's generation stays.
    if (found == messages.end())
        co_return;
    *found = mail_cache::withSavedBody(message, &*found);
    // No refresh token is passed, so this write is best effort.
    writeMessages(scope, message.folder(), saved.revision, messages, std::nullopt);
}

QCoro::Task<void> MailboxCache::forgetMessage(ClientAccount account, MailItem message)
{
    const QString scope = registerScope(account);
    const MailboxCacheQueue::Turn turn = co_await _queue.enter(scope);
    const MailboxCacheStore::Snapshot saved = messageList(scope, message.folder());
    // withoutMessage always yields an array, so a folder with no saved list ends up with an empty
    // one.
    _store->write({
        .scope = scope,
        .name = mail_cache::messageListName(message.folder()),
        .expectedRevision = saved.revision,
        .list = mail_cache::withoutMessage(saved.list, message),
    });
}

QCoro::Task<QList<MailItem>> MailboxCache::messages(ClientAccount account, QString folderPath)
{
    const QString scope = registerScope(account);
    const MailboxCacheQueue::Turn turn = co_await _queue.enter(scope);
    // Decoded as the list is read: its document is never built whole.
    mail_cache::MessageDecoder decoder;
    // The decoder receives elements as the store reads them; a failed element surfaces from
    // messages() as the first failure in list order.
    _store->readEach(scope, mail_cache::messageListName(folderPath), decoder);
    co_return decoder.messages();
}

QCoro::Task<QList<MailFolder>> MailboxCache::folders(ClientAccount account)
{
    const QString scope = registerScope(account);
    const MailboxCacheQueue::Turn turn = co_await _queue.enter(scope);
    co_return mail_cache::decodeFolders(_store->read(scope, mail_cache::folderListName()).list);
}

QCoro::Task<void> MailboxCache::forgetAccount(ClientAccount account)
{
    throwIfClosed();
    const QString owner = mail_cache::ownerOf(account);
    // Waits for work queued on every scope, not only this account's.
    co_await _queue.drain();
    // close() may have ended the connection while we waited.
    throwIfClosed();
    _store->forgetOwner(owner);
}

QCoro::Task<void> MailboxCache::clearSavedMail()
{
    throwIfClosed();
    co_await _queue.drain();
    throwIfClosed();
    // Runs after the drain and the second closed check, so no queued write can land after the
    // clearing.
    _store->clearAll();
}

MailboxCacheUsage MailboxCache::usage()
{
    throwIfClosed();
    return _store->usage();
}

QCoro::Task<void> MailboxCache::close()
{
    // The flag is set before the drain, so calls made from now on throw at once while queued work
    // finishes; the store is closed only after that work is done.
    _closed = true;
    co_await _queue.drain();
    _store->close();
}

MailboxCacheStore::Snapshot MailboxCache::messageList(const QString &scope, const QString &folderPath)
{
    return _store->read(scope, mail_cache::messageListName(folderPath));
}

void MailboxCache::writeMessages(const QString &scope, const QString &folderPath, std::int64_t expectedRevision,
                                 const QList<MailItem> &messages, const std::optional<MailboxCacheRefresh> &refresh)
{
    // The list is passed as a callable that captures `messages` by reference; the store calls it
    // with the vector to fill and a callback for each finished piece.
    _store->write({
        .scope = scope,
        .name = mail_cache::messageListName(folderPath),
        .expectedRevision = expectedRevision,
        .list =
            [&messages](std::vector<QByteArray> &pieces, const MailboxCacheStore::PieceReady &ready) {
                mail_cache::writeBoundedMessageList(messages, pieces, ready);
            },
        .refresh = refresh,
    });
}

} // namespace veltrano
