#pragma once
// The sender-name and signature sync pages: show a SyncPageState, forward
// the user's actions, and pass the application's lifecycle to its periodic
// synchronisation.

#include "ui/mailbox_settings/sync_page_state.h"

#include <QCoroTask>
#include <QWidget>

class QVBoxLayout;

namespace veltrano::mailbox_settings {

class SyncPageScreen : public QWidget {
    Q_OBJECT
public:
    SyncPageScreen(SyncPageState &state, QWidget *parent);

private:
    void rebuild();

    SyncPageState &_state;
    QVBoxLayout *_layout = nullptr;
};

// Opens the page over `context`, runs it, and returns when it closes; no
// run of its periodic synchronisation happens afterwards.
QCoro::Task<void> showSyncPage(QWidget *context, std::unique_ptr<SyncPageSource> source,
                               Clock &clock = Clock::system());

} // namespace veltrano::mailbox_settings
