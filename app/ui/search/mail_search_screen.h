#pragma once
// The online search page: shows a MailSearchState and forwards the user's
// actions to it. The first search starts as soon as the page is shown.
// Object names: "mailSearch", "searchBack", "searchTitle", "searchQuery",
// "searchFolder", "searchButton", "searchProgress", "searchError",
// "searchNote", "searchEmpty", "searchResults".

#include "ui/search/mail_search_state.h"

#include <QWidget>

#include <memory>

class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QToolButton;

namespace veltrano::search {

class MailSearchScreen : public QWidget {
    Q_OBJECT
public:
    // The screen owns its state and starts the first search once shown.
    MailSearchScreen(MailSearcher &searcher, ClientAccount account, QString folder, QString initialQuery,
                     QWidget *parent = nullptr);
    ~MailSearchScreen() override;

    MailSearchState &state() { return _state; }

private:
    void _refresh();

    std::unique_ptr<MailSearchState> _owned;
    MailSearchState &_state;
    QLineEdit *_query = nullptr;
    QToolButton *_search = nullptr;
    QProgressBar *_progress = nullptr;
    QLabel *_error = nullptr;
    QLabel *_note = nullptr;
    QLabel *_empty = nullptr;
    QListWidget *_results = nullptr;
    const MailSearchResult *_shownResult = nullptr;
};

} // namespace veltrano::search
