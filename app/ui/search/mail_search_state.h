#pragma once
// The online search of one folder: the query as typed, one search at a time
// through the workspace's gateway, the last answer or failure. Editing the
// query drops the shown answer at once; a new search runs only on submit.
// An answer that arrives after the page closed is dropped.

#include "domain/client_account.h"
#include "domain/mail_item.h"

#include <QCoroTask>
#include <QObject>

#include <optional>

namespace veltrano::search {

// The one call the screen makes of the mail layer (MailGateway::search in
// the application).
class MailSearcher {
public:
    virtual ~MailSearcher() = default;
    virtual QCoro::Task<MailSearchResult> search(ClientAccount account, QString folder, QString query) = 0;
};

class MailSearchState : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxQueryLength = 512;

    MailSearchState(MailSearcher &searcher, ClientAccount account, QString folder, QString initialQuery,
                    QObject *parent = nullptr);

    const ClientAccount &account() const { return _account; }
    const QString &folder() const { return _folder; }
    const QString &query() const { return _query; }
    bool busy() const { return _busy; }
    const std::optional<MailSearchResult> &result() const { return _result; }
    const std::optional<QString> &error() const { return _error; }
    bool shown() const { return _shown; }
    // The note above a capped list, or nothing.
    std::optional<QString> note() const;
    // "No matches in this folder" for an empty answer, else nothing.
    std::optional<QString> emptyText() const;

    static QString titleOf(const MailItem &item);
    static QString subtitleOf(const MailItem &item);

    void setQuery(const QString &text);
    QCoro::Task<void> search();
    // The user picked a match (closed with it) or went back (nothing).
    void pick(const MailItem &item);
    void back();
    // The page is gone without a choice (torn down with its window).
    void dispose() { _shown = false; }

Q_SIGNALS:
    void changed();
    void closed(std::optional<MailItem> item);

private:
    void _finish(std::optional<MailItem> item);

    MailSearcher &_searcher;
    ClientAccount _account;
    QString _folder;
    QString _query;
    bool _busy = false;
    std::optional<MailSearchResult> _result;
    std::optional<QString> _error;
    bool _shown = true;
};

} // namespace veltrano::search
