#pragma once
// The page that reviews provider drafts in conflict: a heading, the fixed
// explanation, the error in the theme's error colour, and one card per
// version with a radio mark, a title of at most 2 lines and a subtitle of at
// most 4 lines, both cut to the page's width; the main button writes the
// pick. It shows a ProviderDraftConflictsState and keeps nothing of its own
// beyond its widgets.

#include "ui/provider_drafts/provider_draft_conflicts_state.h"

#include <QCoroTask>
#include <QDialog>

#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace veltrano::provider_drafts {

class ProviderDraftConflictsScreen : public QDialog {
    Q_OBJECT
public:
    // Object names: "providerDraftConflicts"; "conflictHeading",
    // "conflictError", "conflictNoRoute", "conflictChoice" (each card, its
    // property "choice" the value), "conflictKeep", "conflictProgress".
    ProviderDraftConflictsScreen(std::unique_ptr<ProviderDraftConflictsState> state, QWidget *parent = nullptr);
    ~ProviderDraftConflictsScreen() override;

    ProviderDraftConflictsState &state() { return *_state; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void _refresh();
    QWidget *_choiceTile(const ConflictChoice &choice);

    std::unique_ptr<ProviderDraftConflictsState> _state;
    QProgressBar *_progress = nullptr;
    QScrollArea *_scroll = nullptr;
    QLabel *_heading = nullptr;
    QLabel *_error = nullptr;
    QLabel *_noRoute = nullptr;
    QWidget *_choices = nullptr;
    QVBoxLayout *_choicesLayout = nullptr;
    QPushButton *_keep = nullptr;
};

// Opens the review as a full page over `context`'s window and completes
// when it has closed. The workspace suspends its periodic job around it.
QCoro::Task<void> showProviderDraftConflicts(QWidget *context, ClientAccount account, QSet<QString> draftIds,
                                             SqliteDraftRepository &drafts, gateway::MailGateway &gateway);

} // namespace veltrano::provider_drafts
