/*
 * Holds the search page's state and runs searches through MailSearcher. search() sets busy, clears
 * the old result and error and emits changed. It then awaits the searcher, stores either the
 * answer or an error message, clears busy and emits changed again. _shown gates both starting a
 * search and taking its answer. pick and back close the page through _finish, which emits closed.
 */
#include "ui/search/mail_search_state.h"

#include "domain/mail_failure.h"

#include <QPointer>

namespace veltrano::search {

// The initial query gets the same kMaxQueryLength cap as edits.
MailSearchState::MailSearchState(MailSearcher &searcher, ClientAccount account, QString folder, QString initialQuery,
                                 QObject *parent)
    : QObject(parent), _searcher(searcher), _account(std::move(account)), _folder(std::move(folder)),
      _query(initialQuery.left(kMaxQueryLength))
{
}

std::optional<QString> MailSearchState::note() const
{
    if (_result && _result->hasMore())
        return QStringLiteral("Showing the newest 100 matches. Add more detail to narrow your search.");
    return std::nullopt;
}

std::optional<QString> MailSearchState::emptyText() const
{
    if (_result && _result->items().isEmpty())
        return QStringLiteral("No matches in this folder");
    return std::nullopt;
}

QString MailSearchState::titleOf(const MailItem &item)
{
    return item.subject().isEmpty() ? QStringLiteral("(No subject)") : item.subject();
}

QString MailSearchState::subtitleOf(const MailItem &item)
{
    return item.from().isEmpty() ? item.email() : item.from();
}

void MailSearchState::setQuery(const QString &text)
{
    const QString capped = text.left(kMaxQueryLength);
    // Example: pasting 600 units stores the first 512. Text equal to the current query changes
    // nothing and emits nothing.
    if (capped == _query)
        return;
    _query = capped;
    _result.reset();
    _error.reset();
    Q_EMIT changed();
}

QCoro::Task<void> MailSearchState::search()
{
    // One search at a time, and none once the page has closed.
    if (_busy || !_shown)
        co_return;
    // Lets the code after the await tell whether the state was deleted while the search ran.
    const QPointer<MailSearchState> self(this);
    _busy = true;
    _error.reset();
    _result.reset();
    Q_EMIT changed();
    std::optional<MailSearchResult> answer;
    std::optional<QString> error;
    try {
        // The query unchanged: the gateway trims and checks it.
        auto searching = _searcher.search(_account, _folder, _query);
        answer.emplace(co_await std::move(searching));
    } catch (const MailFailure &failure) {
        error = failure.message();
    } catch (...) {
        error = QStringLiteral("Search could not reach the mailbox. Try again when connected.");
    }
    if (!self || !_shown)
        co_return;
    _result = std::move(answer);
    _error = std::move(error);
    _busy = false;
    Q_EMIT changed();
}

void MailSearchState::pick(const MailItem &item) { _finish(item); }

void MailSearchState::back() { _finish(std::nullopt); }

void MailSearchState::_finish(std::optional<MailItem> item)
{
    // Only the first pick or back emits closed. Later calls, and any after dispose, do nothing.
    if (!_shown)
        return;
    _shown = false;
    Q_EMIT closed(std::move(item));
}

} // namespace veltrano::search
