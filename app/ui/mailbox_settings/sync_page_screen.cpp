/*
 * Draws a sync page from its SyncPageState, and draws it anew whenever the state signals a change.
 * Each rebuild empties the layout and adds every widget again, so buttons made while the state is
 * busy come out disabled. showSyncPage fixes the order of the page's life: it builds the frame,
 * the state and the screen, forwards application lifecycle changes, starts the first read, waits
 * for the page to close and then closes the state.
 */
#include "ui/mailbox_settings/sync_page_screen.h"

#include "core/async/spawn.h"
#include "ui/mailbox_settings/page_frame.h"
#include "ui/mailbox_settings/screen_parts.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace veltrano::mailbox_settings {

SyncPageScreen::SyncPageScreen(SyncPageState &state, QWidget *parent) : QWidget(parent), _state(state)
{
    setObjectName(QStringLiteral("syncPage"));
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    // The state is held by reference, so it must outlive the screen.
    connect(&_state, &SyncPageState::changed, this, &SyncPageScreen::rebuild);
    rebuild();
}

void SyncPageScreen::rebuild()
{
    clearLayout(_layout);
    const SyncPageTexts &texts = _state.texts();
    // Every action button takes this flag as its enabled state, so no second action can start
    // while one runs.
    const bool idle = !_state.busy();
    _layout->addWidget(paragraph(texts.heading, QStringLiteral("heading"), this));
    _layout->addWidget(paragraph(texts.introduction, QStringLiteral("introduction"), this));
    if (_state.enabled()) {
        _layout->addWidget(paragraph(texts.enabledText, QStringLiteral("enabledText"), this));
        _layout->addWidget(paragraph(QString::number(_state.pendingCount()) + texts.pendingSuffix,
                                     QStringLiteral("pendingLine"), this));
        const std::vector<json::Json> &heads = _state.heads();
        // Two or more heads mean a conflict and get one card each, each card with its own button;
        // one head shows as the current value, and no heads show nothing here.
        if (heads.size() >= 2) {
            _layout->addWidget(paragraph(texts.conflictHeading, QStringLiteral("conflictHeading"), this));
            for (std::size_t i = 0; i < heads.size(); ++i) {
                auto *card = new QFrame(this);
                card->setObjectName(QStringLiteral("versionCard"));
                card->setFrameShape(QFrame::StyledPanel);
                auto *cardLayout = new QVBoxLayout(card);
                cardLayout->addWidget(paragraph(_state.versionText(heads[i]), QStringLiteral("versionText"), card));
                QPushButton *choose = button(texts.chooseLabel, QStringLiteral("chooseButton"), idle, card);
                // The card's position among the heads is captured and passed to the state when its
                // button is clicked.
                connect(choose, &QPushButton::clicked, this, [this, i] { async::spawn(_state.choose(i)); });
                cardLayout->addWidget(choose);
                _layout->addWidget(card);
            }
        } else if (heads.size() == 1) {
            _layout->addWidget(paragraph(texts.singleHeading, QStringLiteral("singleHeading"), this));
            _layout->addWidget(paragraph(_state.versionText(heads.front()), QStringLiteral("versionText"), this));
        }
    } else {
        _layout->addWidget(paragraph(texts.notEnabledText, QStringLiteral("notEnabledText"), this));
        QPushButton *enable = button(texts.enableLabel, QStringLiteral("enableButton"), idle, this);
        connect(enable, &QPushButton::clicked, this, [this] { async::spawn(_state.enable()); });
        _layout->addWidget(enable);
    }
    // The previous-value section appears only on an enabled page, and only when the source has a
    // value from before sync.
    if (_state.enabled() && _state.previousValue()) {
        // A collapsible section, closed at first.
        auto *toggle = new QToolButton(this);
        toggle->setObjectName(QStringLiteral("previousToggle"));
        toggle->setText(QStringLiteral("Previous value on this device"));
        toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        toggle->setArrowType(Qt::RightArrow);
        toggle->setCheckable(true);
        auto *section = new QWidget(this);
        section->setObjectName(QStringLiteral("previousSection"));
        auto *sectionLayout = new QVBoxLayout(section);
        // An empty previous value shows as "(Empty)", so the section is never blank.
        const QString previous = _state.previousValue()->isEmpty() ? QStringLiteral("(Empty)") : *_state.previousValue();
        sectionLayout->addWidget(paragraph(previous, QStringLiteral("previousValue"), section));
        sectionLayout->addWidget(paragraph(
            QStringLiteral("Restore this as a new synced version. Existing history is retained."),
            QStringLiteral("previousNote"), section));
        QPushButton *restore =
            button(QStringLiteral("Restore previous value"), QStringLiteral("restorePreviousButton"), idle, section);
        connect(restore, &QPushButton::clicked, this, [this] { async::spawn(_state.restorePrevious()); });
        sectionLayout->addWidget(restore);
        // Starts closed; because every rebuild makes a new section, one the user opened closes
        // again on any change of state.
        section->setVisible(false);
        connect(toggle, &QToolButton::toggled, section, [toggle, section](bool open) {
            section->setVisible(open);
            toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        });
        _layout->addWidget(toggle);
        _layout->addWidget(section);
    }
    // The progress bar and the status sentence always come last, under everything else.
    if (_state.busy())
        _layout->addWidget(progressBar(_state.busyText(), this));
    if (_state.statusMessage())
        _layout->addWidget(paragraph(*_state.statusMessage(), QStringLiteral("statusLine"), this));
}

QCoro::Task<void> showSyncPage(QWidget *context, std::unique_ptr<SyncPageSource> source, Clock &clock)
{
    auto *page = new PageFrame(source->texts().title, context);
    page->setObjectName(QStringLiteral("syncPageFrame"));
    // The state is a child of the page and goes when the page is deleted.
    auto *state = new SyncPageState(std::move(source), clock, page);
    // Back, Escape and closing the window ask the state first, so the page stays while the state
    // says it cannot be left.
    page->setCanLeave([state] { return state->canLeave(); });
    page->content()->addWidget(new SyncPageScreen(*state, page));
    // Lifecycle changes are forwarded only under a QGuiApplication; the state is the connection's
    // context, so forwarding ends when the state is deleted.
    if (auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        QObject::connect(application, &QGuiApplication::applicationStateChanged, state,
                         [state](Qt::ApplicationState s) { state->applicationStateChanged(appLifecycleStateOf(s)); });
    // The first read is started and not awaited, so the page opens at once and fills in as the
    // state changes.
    async::spawn(state->open());
    // runPage gives Rejected both for a closed page and for one deleted with its parent, so this
    // pointer is the only way to tell whether the state still exists.
    const QPointer<SyncPageState> shown(state);
    auto running = runPage(page);
    co_await std::move(running);
    // A page deleted with the hub took its state along, whose end stopped
    // the periodic runs.
    if (!shown)
        co_return;
    // Awaited, so the function returns only after the state's close has finished.
    auto closing = shown->close();
    co_await std::move(closing);
}

} // namespace veltrano::mailbox_settings
