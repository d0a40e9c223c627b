/*
 * Builds and drives the dialog that reviews conflicting draft versions. The constructor lays out a
 * progress bar and a scroll area with the heading, explanation, error, no-route note, choice cards
 * and keep button. It connects the state's changed and done signals and starts the first load.
 * Every change goes through _refresh(), which discards and recreates all cards from _choiceTile;
 * their texts are cut by elidedLines to the current width, so a width change also triggers a
 * refresh. showProviderDraftConflicts opens the dialog over the context window and waits for its
 * finished signal before deleting it.
 */
#include "ui/provider_drafts/provider_draft_conflicts_screen.h"

#include "core/async/spawn.h"
#include "ui/outside_text.h"
#include "ui/theme/application_theme.h"

#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <qcorosignal.h>

namespace veltrano::provider_drafts {

namespace {

constexpr int subtitleLines = 4;
// A title is another device's subject: cut like the subtitle, so a long one
// cannot widen the page past the window.
constexpr int titleLines = 2;

// A card that selects its choice when clicked anywhere.
class ChoiceCard : public QFrame {
public:
    // The callback comes from _choiceTile and selects the card's value in the state.
    ChoiceCard(std::function<void()> onClick, QWidget *parent) : QFrame(parent), _onClick(std::move(onClick)) {}

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Only a left-button release on an enabled card selects; the base handler runs either way
        // so the event keeps its default handling.
        if (event->button() == Qt::LeftButton && isEnabled())
            _onClick();
        QFrame::mouseReleaseEvent(event);
    }

private:
    std::function<void()> _onClick;
};

// The text cut to `lines` lines of `label`'s width, with an ellipsis.
QString elidedLines(const QLabel *label, const QString &text, int lines, int width)
{
    // Fills lines greedily: each line but the last takes the longest prefix that fits width, moved
    // back to its last space when text goes on; the last line takes the rest with an ellipsis.
    const QFontMetrics metrics(label->font());
    QStringList out;
    QString rest = text;
    for (int line = 0; line < lines && !rest.isEmpty(); ++line) {
        if (line == lines - 1) {
            out.append(metrics.elidedText(rest, Qt::ElideRight, width));
            break;
        }
        int fit = rest.size();
        // Example: for "Meeting notes for Monday", if "Meeting notes fo" is the longest prefix
        // that fits, fit ends at 16 and the last space at index 13, giving "Meeting notes" and
        // leaving "for Monday". At least one character is always kept, so each pass advances.
        while (fit > 1 && metrics.horizontalAdvance(rest.left(fit)) > width)
            --fit;
        const qsizetype space = rest.left(fit).lastIndexOf(u' ');
        // A space at index 0 would give an empty line, so then the cut falls mid-word instead.
        if (fit < rest.size() && space > 0)
            fit = int(space);
        out.append(rest.left(fit));
        // trimmed() drops the space left at the break before the next line is measured.
        rest = rest.mid(fit).trimmed();
    }
    return out.join(u'\n');
}

} // namespace

ProviderDraftConflictsScreen::ProviderDraftConflictsScreen(std::unique_ptr<ProviderDraftConflictsState> state,
                                                           QWidget *parent)
    : QDialog(parent), _state(std::move(state))
{
    setObjectName(QStringLiteral("providerDraftConflicts"));
    setWindowTitle(QStringLiteral("Review draft versions"));
    auto *outer = new QVBoxLayout(this);

    _progress = new QProgressBar(this);
    _progress->setObjectName(QStringLiteral("conflictProgress"));
    // A range of 0 to 0 makes the bar an indeterminate busy indicator.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    outer->addWidget(_progress, 0, Qt::AlignVCenter);

    _scroll = new QScrollArea(this);
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(_scroll);
    auto *column = new QVBoxLayout(content);
    _heading = ui::plainLabel(QString(), content, QStringLiteral("conflictHeading"));
    QFont headingFont = _heading->font();
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.3);
    headingFont.setBold(true);
    _heading->setFont(headingFont);
    column->addWidget(_heading);
    // History pruning keeps the versions a review replaced for 30 days
    // after the review (ProviderDraftReviewed), which "for now" promises.
    auto *explanation = new QLabel(
        QStringLiteral("Choose the version to keep. Veltrano will save a new combined history record; the reviewed "
                       "versions stay recoverable on the server for now."),
        content);
    explanation->setWordWrap(true);
    column->addWidget(explanation);
    _error = ui::plainLabel(QString(), content, QStringLiteral("conflictError"));
    _error->setWordWrap(true);
    QPalette errorPalette = _error->palette();
    errorPalette.setColor(QPalette::WindowText, applicationTheme().scheme.error);
    _error->setPalette(errorPalette);
    column->addWidget(_error);
    _noRoute = new QLabel(QStringLiteral("This device has a matching older local draft that has not joined provider "
                                         "sync yet. It was left untouched."),
                          content);
    _noRoute->setObjectName(QStringLiteral("conflictNoRoute"));
    _noRoute->setWordWrap(true);
    column->addWidget(_noRoute);
    _choices = new QWidget(content);
    _choicesLayout = new QVBoxLayout(_choices);
    // No margins, so the cards line up with the labels above them.
    _choicesLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(_choices);
    _keep = new QPushButton(content);
    _keep->setObjectName(QStringLiteral("conflictKeep"));
    column->addWidget(_keep, 0, Qt::AlignLeft);
    column->addStretch(1);
    _scroll->setWidget(content);
    outer->addWidget(_scroll);

    // The task is spawned, not awaited; resolve() itself returns at once unless canResolve()
    // holds.
    connect(_keep, &QPushButton::clicked, this, [this] { async::spawn(_state->resolve()); });
    connect(_state.get(), &ProviderDraftConflictsState::changed, this, [this] { _refresh(); });
    // Accepting closes the dialog, which emits finished and ends the wait in
    // showProviderDraftConflicts.
    connect(_state.get(), &ProviderDraftConflictsState::done, this, [this] { accept(); });
    // Draws the initial state before load() emits its first change.
    _refresh();
    async::spawn(_state->load());
}

ProviderDraftConflictsScreen::~ProviderDraftConflictsScreen()
{
    // Runs before the members are destroyed, so _state is closed while still alive.
    _state->close();
}

QWidget *ProviderDraftConflictsScreen::_choiceTile(const ConflictChoice &choice)
{
    const bool busy = _state->busy();
    // Parented to _choices here; _refresh adds it to the layout.
    auto *card = new ChoiceCard([this, value = choice.value] { _state->select(value); }, _choices);
    card->setObjectName(QStringLiteral("conflictChoice"));
    card->setProperty("choice", choice.value);
    card->setFrameShape(QFrame::StyledPanel);
    // Cards are disabled while the state is busy, matching select(), which ignores calls then.
    card->setEnabled(!busy);
    auto *row = new QHBoxLayout(card);
    auto *mark = new QRadioButton(card);
    // The mark is set from the state's single selection on each rebuild; Qt's auto-exclusivity is
    // off and plays no part.
    mark->setChecked(_state->selection() == choice.value);
    mark->setAutoExclusive(false);
    connect(mark, &QRadioButton::clicked, this, [this, value = choice.value] { _state->select(value); });
    row->addWidget(mark, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout();
    // The card's text column: the page less its margins, the card's frame
    // and the radio mark.
    const int width = std::max(160, this->width() - 110);
    auto *title = new QLabel(card);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    title->setFont(titleFont);
    title->setTextFormat(Qt::PlainText);
    title->setText(closedDirectionControls(elidedLines(title, choice.title, titleLines, width)));
    texts->addWidget(title);
    auto *subtitle = new QLabel(card);
    subtitle->setTextFormat(Qt::PlainText);
    subtitle->setText(closedDirectionControls(elidedLines(subtitle, choice.subtitle, subtitleLines, width)));
    // The tool tip carries the whole subtitle that the label may have cut.
    subtitle->setToolTip(ui::outsideToolTip(choice.subtitle));
    texts->addWidget(subtitle);
    row->addLayout(texts, 1);
    return card;
}

void ProviderDraftConflictsScreen::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    // Subtitles are cut to four lines of the new width.
    if (event->size().width() != event->oldSize().width())
        _refresh();
}

void ProviderDraftConflictsScreen::_refresh()
{
    const ProviderDraftConflictsState &s = *_state;
    // The progress bar replaces the page only while nothing is loaded yet; during a resolve the
    // loaded page stays and the button reads "Saving…".
    const bool waiting = s.busy() && !s.loaded();
    _progress->setVisible(waiting);
    _scroll->setVisible(!waiting);
    _heading->setText(s.heading());
    _error->setVisible(s.error().has_value());
    _error->setText(s.error().value_or(QString()));
    const bool withRoute = s.loaded() && s.loaded()->route;
    // The note shows when the loaded record has no route, or nothing is loaded, unless an error is
    // shown instead.
    _noRoute->setVisible(!withRoute && !s.error());
    // Cards go later: the one clicked may still be handling its click.
    while (QLayoutItem *item = _choicesLayout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // Hidden at once so the old card disappears before its deferred deletion.
            widget->hide();
            widget->deleteLater();
        }
        // Deletes only the layout item; the widget itself goes through deleteLater.
        delete item;
    }
    for (const ConflictChoice &choice : s.choices())
        _choicesLayout->addWidget(_choiceTile(choice));
    _choices->setVisible(withRoute);
    _keep->setVisible(withRoute);
    _keep->setText(s.busy() ? QStringLiteral("Saving…") : QStringLiteral("Keep selected version"));
    // The state decides when a pick can be written.
    _keep->setEnabled(s.canResolve());
}

QCoro::Task<void> showProviderDraftConflicts(QWidget *context, ClientAccount account, QSet<QString> draftIds,
                                             SqliteDraftRepository &drafts, gateway::MailGateway &gateway)
{
    QWidget *window = context ? context->window() : nullptr;
    auto state =
        std::make_unique<ProviderDraftConflictsState>(drafts, gateway, std::move(account), draftIds);
    // Something else, such as the parent window, may delete the dialog while the wait is pending,
    // so it is held by QPointer and checked afterwards.
    const QPointer<ProviderDraftConflictsScreen> screen = new ProviderDraftConflictsScreen(std::move(state), window);
    if (window)
        screen->resize(window->size());
    // Deletion is handled below with deleteLater after finished, not by closing.
    screen->setAttribute(Qt::WA_DeleteOnClose, false);
    // open() shows the dialog window-modally and returns at once, so the wait happens on finished.
    screen->open();
    auto finished = qCoro(screen.data(), &QDialog::finished);
    co_await finished;
    if (screen)
        screen->deleteLater();
}

} // namespace veltrano::provider_drafts
