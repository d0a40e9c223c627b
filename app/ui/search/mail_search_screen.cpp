/*
 * Builds the search page's widgets and keeps them in step with a MailSearchState it owns. User
 * actions go to the state through setQuery, search, pick and back. Every changed signal calls
 * _refresh, which rewrites each widget from the state's query, busy flag, error, note, empty text
 * and result. Searches are coroutines handed to async::spawn: one on each submit, and one queued
 * right after construction. The destructor disposes the state, so an answer that arrives later is
 * dropped.
 */
#include "ui/search/mail_search_screen.h"

#include "core/async/spawn.h"
#include "ui/outside_text.h"
#include "ui/window/window_icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace veltrano::search {

// _owned is declared before _state, so the reference binds to a state that already exists.
MailSearchScreen::MailSearchScreen(MailSearcher &searcher, ClientAccount account, QString folder,
                                   QString initialQuery, QWidget *parent)
    : QWidget(parent),
      _owned(std::make_unique<MailSearchState>(searcher, std::move(account), std::move(folder),
                                               std::move(initialQuery))),
      _state(*_owned)
{
    setObjectName(QStringLiteral("mailSearch"));
    const QColor ink = palette().color(QPalette::WindowText);
    auto *outer = new QVBoxLayout(this);
    auto *bar = new QHBoxLayout;
    auto *back = new QToolButton(this);
    back->setObjectName(QStringLiteral("searchBack"));
    back->setIcon(ui::glyphIcon(ui::Glyph::back, ink));
    back->setToolTip(QStringLiteral("Back"));
    back->setAccessibleName(QStringLiteral("Back"));
    auto *title = new QLabel(QStringLiteral("Search mail"), this);
    title->setObjectName(QStringLiteral("searchTitle"));
    bar->addWidget(back);
    bar->addWidget(title, 1);
    outer->addLayout(bar);

    auto *row = new QHBoxLayout;
    _query = new QLineEdit(_state.query(), this);
    _query->setObjectName(QStringLiteral("searchQuery"));
    _query->setPlaceholderText(QStringLiteral("Search this folder online"));
    _query->setAccessibleName(QStringLiteral("Search this folder online"));
    // This is the same cap that the state applies, so typing can never get past what setQuery
    // keeps.
    _query->setMaxLength(MailSearchState::kMaxQueryLength);
    _search = new QToolButton(this);
    _search->setObjectName(QStringLiteral("searchButton"));
    _search->setIcon(ui::glyphIcon(ui::Glyph::search, ink));
    _search->setToolTip(QStringLiteral("Search mailbox"));
    _search->setAccessibleName(QStringLiteral("Search mailbox"));
    row->addWidget(_query, 1);
    row->addWidget(_search);
    outer->addLayout(row);
    auto *folderLabel = ui::plainLabel(_state.folder(), this, QStringLiteral("searchFolder"));
    QFont small = folderLabel->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    folderLabel->setFont(small);
    outer->addWidget(folderLabel);

    _progress = new QProgressBar(this);
    _progress->setObjectName(QStringLiteral("searchProgress"));
    // A 0..0 range makes the bar an indeterminate busy indicator.
    _progress->setRange(0, 0);
    _progress->setMaximumHeight(4);
    _progress->setTextVisible(false);
    outer->addWidget(_progress);
    for (auto [label, name] : {std::pair{&_error, "searchError"}, std::pair{&_note, "searchNote"}}) {
        *label = new QLabel(this);
        (*label)->setObjectName(QString::fromLatin1(name));
        (*label)->setWordWrap(true);
        (*label)->setTextFormat(Qt::PlainText);
        outer->addWidget(*label);
    }
    _empty = new QLabel(this);
    _empty->setTextFormat(Qt::PlainText);
    _empty->setObjectName(QStringLiteral("searchEmpty"));
    _empty->setAlignment(Qt::AlignCenter);
    outer->addWidget(_empty, 1);
    _results = new QListWidget(this);
    _results->setObjectName(QStringLiteral("searchResults"));
    _results->setAccessibleName(QStringLiteral("Matches"));
    outer->addWidget(_results, 1);
    outer->addStretch();

    connect(back, &QToolButton::clicked, this, [this] { _state.back(); });
    // textEdited fires only for user edits and not for the setText in _refresh, so syncing the
    // field does not feed back into setQuery.
    connect(_query, &QLineEdit::textEdited, this, [this](const QString &text) { _state.setQuery(text); });
    const auto run = [this] {
        setFocus();
        async::spawn(_state.search());
    };
    connect(_query, &QLineEdit::returnPressed, this, run);
    connect(_search, &QToolButton::clicked, this, run);
    // The row maps straight into the result's items because _refresh adds one row per item, in
    // order. The bounds check drops any row that does not match.
    connect(_results, &QListWidget::itemActivated, this, [this](QListWidgetItem *item) {
        const int index = _results->row(item);
        if (_state.result() && index >= 0 && index < _state.result()->items().size())
            _state.pick(_state.result()->items().at(index));
    });
    // Forwarding the click signal to itemActivated makes a single click pick a match as well.
    connect(_results, &QListWidget::itemClicked, _results, &QListWidget::itemActivated);
    connect(&_state, &MailSearchState::changed, this, &MailSearchScreen::_refresh);
    _refresh();
    // The first search starts with the page.
    QMetaObject::invokeMethod(this, [this] { async::spawn(_state.search()); }, Qt::QueuedConnection);
}

// After the body runs, _owned destroys the state.
MailSearchScreen::~MailSearchScreen()
{
    // A search still on the network finds the page gone and drops its answer.
    _state.dispose();
}

void MailSearchScreen::_refresh()
{
    const bool busy = _state.busy();
    // The field is only written when it differs, so a refresh during typing keeps the cursor and
    // selection.
    if (_query->text() != _state.query())
        _query->setText(_state.query());
    // While a search runs, the query field and button are disabled and the progress bar shows.
    _query->setEnabled(!busy);
    _search->setEnabled(!busy);
    _progress->setVisible(busy);
    _error->setText(_state.error().value_or(QString()));
    _error->setVisible(_state.error().has_value());
    _note->setText(_state.note().value_or(QString()));
    _note->setVisible(_state.note().has_value());
    _empty->setText(_state.emptyText().value_or(QString()));
    _empty->setVisible(_state.emptyText().has_value());
    // With no result, neither the list nor the empty text shows. An empty result shows only the
    // empty text.
    const bool list = _state.result() && !_state.result()->items().isEmpty();
    // The list is rebuilt from scratch on every change.
    _results->clear();
    if (list) {
        const QColor ink = palette().color(QPalette::WindowText);
        const QIcon open = ui::glyphIcon(ui::Glyph::markRead, ink);
        const QIcon closed = ui::glyphIcon(ui::Glyph::mail, ink);
        for (const MailItem &item : _state.result()->items()) {
            // The view draws the line break as U+2028, which ends no
            // override (UAX #9), so both lines are one paragraph: each is
            // isolated, else a subject's open RLO reverses the sender.
            auto *row = new QListWidgetItem(item.read() ? open : closed,
                                            isolatedText(MailSearchState::titleOf(item)) + QLatin1Char('\n')
                                                + isolatedText(MailSearchState::subtitleOf(item)),
                                            _results);
            // Gives screen readers the read state in words; otherwise it shows only as the icon.
            row->setData(Qt::AccessibleDescriptionRole,
                         item.read() ? QStringLiteral("Read") : QStringLiteral("Unread"));
        }
    }
    _results->setVisible(list);
}

} // namespace veltrano::search
