/*
 * Lists the message headers of a folder: the newest page, older pages, and a refresh of headers
 * already loaded. Each public method branches on the account. Graph accounts read pages through
 * graphRead and keep the next-page link per account and folder in _graphNextPages, so
 * olderMessages continues from where the previous listing stopped. IMAP accounts run a lambda on a
 * pooled session; the lambda selects the folder, checks the UIDVALIDITY when the caller supplied
 * one, and fetches headers. runImapRead wraps the pool with one retry for transient failures.
 */
#include "mail/gateway/message_lists.h"

#include "core/text_checks.h"
#include "mail/gateway/folder_selection.h"
#include "mail/gateway/header_items.h"
#include "mail/gateway/mail_gateway.h"
#include "mail/gateway/mail_provider.h"

#include <QSet>

#include <algorithm>
#include <limits>

namespace veltrano::gateway {

namespace {

// Highest value a 32-bit IMAP UID can take; isUid accepts 1 through this value.
constexpr qint64 kMaxUid = std::numeric_limits<quint32>::max();
// The first window of UIDs an older page searches, and how it widens when it
// holds no more than a page: at most nine searches span every UID.
constexpr quint64 kFirstOlderWindow = 1000;
constexpr quint64 kOlderWindowGrowth = 8;

[[noreturn]] void fail(const char *sentence) { throw MailFailure(QString::fromUtf8(sentence)); }

bool isSignInRefusal(const MailFailure &failure)
{
    // Sign-in failures are matched by their type because they are kept from the retry even when
    // they are marked transient.
    return dynamic_cast<const MailSignInRejected *>(&failure) || dynamic_cast<const MailSignInUnavailable *>(&failure);
}

bool isUid(qint64 value) { return value >= 1 && value <= kMaxUid; }

} // namespace

void requireUsableFolderPath(const QString &path)
{
    if (containsAsciiControl(path))
        fail("Refresh the folder list and choose the folder again.");
}

QCoro::Task<QList<imap::FetchRecord>> fetchNewestHeaders(imap::ImapSession &session, quint32 exists,
                                                         bool sizeAndStructure)
{
    if (exists == 0)
        co_return QList<imap::FetchRecord>();
    // Example: exists = 120 gives 71:120, which is fifty messages; exists = 30 gives 1:30.
    const quint32 first = exists > kHeaderPageSize ? exists - quint32(kHeaderPageSize - 1) : 1;
    auto fetching = session.fetch(imap::SequenceSet::range(first, exists), headerFetchRequest(sizeAndStructure), false);
    co_return co_await std::move(fetching);
}

QCoro::Task<void> MailGateway::runImapRead(ClientAccount account, ImapBody body, QString operation,
                                           bool verifyConnection)
{
    // The retry starts after the catch block because a coroutine may not co_await inside a
    // handler.
    bool retry = false;
    try {
        auto pooled = _pool.run(account, body, operation, verifyConnection);
        co_await std::move(pooled);
    } catch (const MailFailure &failure) {
        // Only transient failures other than sign-in refusals get a second try. That try goes
        // through runImap, with "_retry" appended to the operation name.
        if (!failure.transient() || isSignInRefusal(failure))
            throw;
        retry = true;
    }
    if (retry) {
        auto again = runImap(std::move(account), std::move(body), operation + QStringLiteral("_retry"));
        co_await std::move(again);
    }
}

QCoro::Task<QList<MailItem>> MailGateway::messages(ClientAccount account, QString folder)
{
    if (isGraph(account)) {
        // The key ties the stored next-page link to this account and folder; each new first page
        // replaces it.
        const QString key = graphPageKey(account.id(), folder);
        auto reading = graphRead(std::move(account), [this, folder](QString token) {
            return _graph.reader.headers(std::move(token), folder);
        });
        graph::GraphPage<MailItem> page = co_await std::move(reading);
        _graphNextPages.remember(key, page.nextPage);
        co_return std::move(page.items);
    }
    requireUsableFolderPath(folder);
    auto listing = imapMessages(std::move(account), std::move(folder));
    co_return co_await std::move(listing);
}

QCoro::Task<QList<MailItem>> MailGateway::imapMessages(ClientAccount account, QString folder)
{
    const bool yahoo = isYahoo(account);
    const QString accountId = account.id();
    auto newestPage = [this, yahoo, accountId, folder](imap::ImapSession &session) -> QCoro::Task<QList<MailItem>> {
        auto selecting = selectFolder(session, folder, &_pool);
        const imap::SelectedMailbox selected = co_await std::move(selecting);
        auto fetching = fetchNewestHeaders(session, selected.exists, yahoo);
        const QList<imap::FetchRecord> records = co_await std::move(fetching);
        // UIDVALIDITY defaults to 0 when the server sends none.
        const quint32 validity = selected.uidValidity.value_or(0);
        auto converting = headerItems(records, folder, validity);
        QList<MailItem> items = co_await std::move(converting);
        // Only Yahoo listings fetched sizes and structures, so only they feed the metadata cache.
        if (yahoo)
            _messageMetadata.remember(accountId, folder, validity, records);
        std::reverse(items.begin(), items.end()); // highest sequence number first
        co_return items;
    };
    auto reading = imapRead(std::move(account), newestPage, QStringLiteral("headers"));
    co_return co_await std::move(reading);
}

QCoro::Task<MailSearchResult> MailGateway::olderMessages(ClientAccount account, QString folder, qint64 beforeUid,
                                                         qint64 uidValidity)
{
    if (isGraph(account)) {
        const QString key = graphPageKey(account.id(), folder);
        // Without a stored link there is nothing older to load.
        const std::optional<QUrl> next = _graphNextPages.next(key);
        if (!next)
            co_return MailSearchResult({}, false);
        auto reading = graphRead(std::move(account), [this, folder, next](QString token) {
            return _graph.reader.headers(std::move(token), folder, next);
        });
        graph::GraphPage<MailItem> page = co_await std::move(reading);
        const bool hasMore = page.nextPage.has_value();
        _graphNextPages.remember(key, std::move(page.nextPage));
        co_return MailSearchResult(std::move(page.items), hasMore);
    }
    // beforeUid and uidValidity matter only for IMAP. They must be a valid UID and a positive
    // UIDVALIDITY taken from the listed page.
    if (!isUid(beforeUid) || uidValidity < 1)
        fail("Refresh this folder before loading older mail.");
    requireUsableFolderPath(folder);
    // No UID lies below 1, so no session is opened.
    if (beforeUid == 1)
        co_return MailSearchResult({}, false);
    auto olderPage = [this, folder, beforeUid, uidValidity](imap::ImapSession &session) -> QCoro::Task<MailSearchResult> {
        auto selecting = selectFolder(session, folder, &_pool);
        const imap::SelectedMailbox selected = co_await std::move(selecting);
        // A changed UIDVALIDITY makes beforeUid meaningless, so the page fails as folderChanged
        // and is not transient.
        if (selected.uidValidity.value_or(0) != uidValidity)
            throw MailFailure(QStringLiteral("This folder changed on the server. Refresh before loading older mail."),
                              false, MailFailure::Kind::folderChanged);
        if (selected.exists == 0)
            co_return MailSearchResult({}, false);
        // The UIDs below `beforeUid` are searched in windows that widen
        // downwards from just below it, so a page of a folder of a hundred
        // thousand messages costs the server and the parser a thousand
        // numbers, not every UID in the folder. A window is final once it
        // holds more than a page or reaches UID 1, so the page and its
        // hasMore equal those of one search of "UID 1:<beforeUid - 1>".
        const quint32 last = quint32(beforeUid - 1);
        quint64 width = kFirstOlderWindow;
        UidSearch newest;
        for (;;) {
            // Example: beforeUid = 5001 gives last = 5000, so the first window is 4001:5000. If
            // that window holds 50 UIDs or fewer, the next width of 8000 reaches down to 1:5000
            // and ends the loop.
            const quint32 first = last > width ? quint32(last - width + 1) : 1;
            imap::SearchCriteria below;
            below.uids(imap::SequenceSet::range(first, last));
            auto searching = session.search(below, true);
            const imap::SearchResult found = co_await std::move(searching);
            newest = found.numbers.isEmpty() ? UidSearch() : searchUids(found.text());
            // A UID at or above beforeUid is outside the range that was asked for, so the page is
            // refused rather than repeating messages.
            if (std::any_of(newest.uids.begin(), newest.uids.end(), [&](quint32 uid) { return uid >= beforeUid; }))
                fail("The provider returned an invalid older-mail page.");
            // The loop ends at UID 1, on a truncated result, or once the window holds more than a
            // page; otherwise the window widens eightfold.
            if (first == 1 || newest.truncated || newest.uids.size() > kHeaderPageSize)
                break;
            width *= kOlderWindowGrowth;
        }
        if (newest.uids.isEmpty())
            co_return MailSearchResult({}, false);
        // The page is the first 50 UIDs in the order searchUids gave them. More remain when the
        // search was truncated or found more than 50.
        const QList<quint32> page = newest.uids.first(std::min(newest.uids.size(), kHeaderPageSize));
        auto fetching = fetchHeadersByUid(session, page, folder, uidValidity);
        QList<MailItem> items = co_await std::move(fetching);
        // An empty fetch for UIDs the search has just returned means those messages were removed
        // in between.
        if (items.isEmpty())
            fail("Older messages changed during loading. Retry the page.");
        sortNewestUidFirst(items);
        co_return MailSearchResult(std::move(items), newest.truncated || newest.uids.size() > kHeaderPageSize);
    };
    auto reading = imap(std::move(account), olderPage);
    co_return co_await std::move(reading);
}

QCoro::Task<QList<MailItem>> MailGateway::refreshLoadedHeaders(ClientAccount account, QString folder,
                                                               QList<MailItem> loaded)
{
    if (loaded.isEmpty())
        co_return QList<MailItem>();
    if (isGraph(account)) {
        // Graph items are only checked and returned as given; no request is made.
        const bool valid = std::all_of(loaded.begin(), loaded.end(), [&](const MailItem &item) {
            return item.graphId().has_value() && item.folder() == folder;
        });
        if (!valid)
            fail("Invalid Microsoft message identities.");
        co_return loaded;
    }
    // Every item must share the first item's UIDVALIDITY and the given folder, and there may be at
    // most 500 items.
    const qint64 validity = loaded.first().validity();
    const bool valid = loaded.size() <= kMaxRefreshedHeaders && !containsAsciiControl(folder)
                       && std::all_of(loaded.begin(), loaded.end(), [&](const MailItem &item) {
                              return isUid(item.uid()) && item.folder() == folder && item.validity() == validity;
                          });
    if (!valid)
        fail("Invalid loaded message identities.");
    QList<quint32> uids;
    for (const MailItem &item : loaded)
        uids.append(quint32(item.uid()));
    auto refresh = [this, folder, validity, uids](imap::ImapSession &session) -> QCoro::Task<QList<MailItem>> {
        auto selecting = selectFolder(session, folder, &_pool);
        const imap::SelectedMailbox selected = co_await std::move(selecting);
        // Items listed under another UIDVALIDITY cannot be refreshed by UID, so the whole refresh
        // fails.
        if (selected.uidValidity.value_or(0) != validity)
            fail("Folder identity changed. Refresh the mailbox.");
        // An empty folder returns an empty list without a fetch.
        if (selected.exists == 0)
            co_return QList<MailItem>();
        auto fetching = fetchHeadersByUid(session, uids, folder, validity);
        co_return co_await std::move(fetching);
    };
    auto reading = imap(std::move(account), refresh);
    co_return co_await std::move(reading);
}

} // namespace veltrano::gateway
