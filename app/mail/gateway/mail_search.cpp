/*
 * Checks a search query and runs it as one IMAP SEARCH in one folder, then fetches the headers of
 * the matching messages by UID. search() refuses Graph accounts and checks the term and the folder
 * path before any session is opened. It then hands the gateway's pooled IMAP runner a lambda that
 * selects the folder, searches it and fetches the headers.
 */
#include "mail/gateway/mail_search.h"

#include "core/text_checks.h"
#include "core/white_space.h"
#include "mail/gateway/folder_selection.h"
#include "mail/gateway/header_items.h"
#include "mail/gateway/mail_gateway.h"
#include "mail/gateway/mail_provider.h"
#include "mail/gateway/message_lists.h"

namespace veltrano::gateway {

QString searchTerm(const QString &query)
{
    const QStringView term = trimWhiteSpace(query);
    // The length limit applies to the query before trimming: a query of 600 characters that trims
    // to 3 is still refused.
    if (term.isEmpty() || query.size() > kMaxSearchQueryLength || containsAsciiControl(query))
        throw MailFailure(QStringLiteral("Enter a search of 1–512 characters without control characters."));
    return term.toString();
}

QCoro::Task<MailSearchResult> MailGateway::search(ClientAccount account, QString folder, QString query)
{
    if (isGraph(account))
        throw MailFailure(QStringLiteral("Microsoft mailbox search is still being completed in this test build."));
    const QString term = searchTerm(query);
    requireUsableFolderPath(folder);
    auto searchFolder = [this, folder, term](imap::ImapSession &session) -> QCoro::Task<MailSearchResult> {
        auto selecting = selectFolder(session, folder, &_pool);
        const imap::SelectedMailbox selected = co_await std::move(selecting);
        // An empty folder returns at once, without sending SEARCH.
        if (selected.exists == 0)
            co_return MailSearchResult({}, false);
        imap::SearchCriteria criteria;
        criteria.charsetUtf8().text(term);
        auto searching = session.search(criteria, true);
        const imap::SearchResult found = co_await std::move(searching);
        if (found.numbers.isEmpty())
            co_return MailSearchResult({}, false);
        const UidSearch newest = searchUids(found.text());
        // UIDVALIDITY falls back to 0 when the server reported none.
        auto fetching = fetchHeadersByUid(session, newest.uids, folder, selected.uidValidity.value_or(0));
        QList<MailItem> items = co_await std::move(fetching);
        sortNewestUidFirst(items);
        co_return MailSearchResult(std::move(items), newest.truncated);
    };
    auto running = imap(std::move(account), searchFolder);
    co_return co_await std::move(running);
}

} // namespace veltrano::gateway
