#include "ui/mail_workspace.h"

#include "mail/access/gateway_message_access.h"
#include "mail/access/unavailable_message_access.h"
#include "core/async/spawn.h"
#include "ui/composer/gateway_composer_mail.h"
#include "ui/composer/show_composer.h"
#include "ui/composer/vault_draft_file_downloads.h"
#include "ui/qt_confirm_dialogs.h"
#include "ui/window/move_folder_dialog.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QVBoxLayout>

namespace veltrano {

namespace {

// Without the host's opener no link leaves the program.
class RefusingUrlOpener : public UrlOpener {
public:
    bool open(const QString &) override { return false; }
};

// The factory's access; else the gateway's when the workspace's mail
// access is the gateway; else one that says mail access is unavailable.
std::shared_ptr<MessageAccess> messageAccessOf(const MessageAccessFactory &factory, WorkspaceState &state)
{
    if (factory)
        return factory();
    if (auto gateway = std::dynamic_pointer_cast<GatewayMailAccess>(state.gateway()))
        return std::make_shared<GatewayMessageAccess>(std::move(gateway));
    return std::make_shared<UnavailableMessageAccess>();
}

} // namespace

MailWorkspace::MailWorkspace(MailWorkspaceInputs inputs, QWidget *parent)
    : QWidget(parent), _inputs(std::move(inputs))
{
    _state = std::make_unique<WorkspaceState>(WorkspaceInputs{
        .store = _inputs.localData.settings(),
        .drafts = _inputs.localData.drafts(),
        .cache = _inputs.mail.cache,
        .cacheUnavailable = _inputs.mail.cacheUnavailable,
        .secureStore = *_inputs.secureStore,
        .unreadIndicator = _inputs.unreadIndicator,
        .microsoftRefresher = _inputs.mail.microsoftRefresher,
        .graphRefresher = _inputs.mail.graphRefresher,
        .googleRefresher = _inputs.mail.googleRefresher,
        .googleSignIn = _inputs.mail.googleSignIn,
        .mailAccess = _inputs.mailAccess,
        .clock = *_inputs.clock,
    });
    _state->start();
    if (auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(application, &QGuiApplication::applicationStateChanged, _state.get(),
                [state = _state.get()](Qt::ApplicationState s) { state->lifecycleChanged(appLifecycleStateOf(s)); });
    }
    setObjectName(QStringLiteral("mailWorkspace"));
    if (!_inputs.confirms)
        _ownConfirms = std::make_unique<QtConfirmDialogs>();
    if (!_inputs.urlOpener)
        _ownOpener = std::make_unique<RefusingUrlOpener>();
    _launcher = std::make_unique<content::WebLinkLauncher>(_inputs.urlOpener ? *_inputs.urlOpener : *_ownOpener);
    _windowState = std::make_unique<MailWindowState>(MailWindowState::Inputs{
        .workspace = *_state,
        .access = messageAccessOf(_inputs.messageAccess, *_state),
        .confirms = _inputs.confirms ? *_inputs.confirms : *_ownConfirms,
        .files = _files,
        .chooseFolder = [self = QPointer<MailWorkspace>(this)](QList<MailFolder> candidates) {
            return ui::chooseMoveFolder(std::move(candidates), self.data());
        },
    });
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    ui::WindowDoors doors;
    if (std::dynamic_pointer_cast<GatewayMailAccess>(_state->gateway()))
        doors.compose = [this](ui::ComposeRequest request) { async::spawn(_compose(std::move(request))); };
    _window = new ui::MailWindow(*_windowState, std::move(doors), *_launcher, _pictures, this);
    layout->addWidget(_window);
}

// The state ends first (the window no longer shows the application), then
// the stores close with the inputs: the drafts database, then the settings
// store.
MailWorkspace::~MailWorkspace()
{
    // The window and its state go first: they use the workspace state.
    delete _window;
    _windowState.reset();
    _state->lifecycleChanged(AppLifecycleState::detached);
    _state->end();
    _state.reset();
}

QCoro::Task<void> MailWorkspace::_compose(ui::ComposeRequest request)
{
    const QPointer<MailWorkspace> self(this);
    auto access = std::dynamic_pointer_cast<GatewayMailAccess>(_state->gateway());
    const std::optional<ClientAccount> account = _state->selectedAccount();
    if (!access || !account)
        co_return;
    ConfirmDialogs &confirms = _inputs.confirms ? *_inputs.confirms : *_ownConfirms;
    // What the composer borrows lives in this frame until it has closed.
    composer::GatewayComposerMail mail(std::move(access));
    composer::QtComposerQuestions questions(confirms, this);
    const AttachmentPicker picker = AttachmentPicker::composer(_files);
    composer::VaultDraftFileDownloads downloads(_inputs.syncVault, _inputs.localData.settings(),
                                                _inputs.localData.drafts());
    auto showing = composer::showComposer(this,
                                          composer::ComposerInputs{
                                              .repository = _inputs.localData.drafts(),
                                              .store = _inputs.localData.settings(),
                                              .mail = mail,
                                              .questions = questions,
                                              .clock = *_inputs.clock,
                                              .account = *account,
                                              .draft = std::move(request.draft),
                                              .original = std::move(request.reply),
                                              .forward = request.forward,
                                              .replyAll = request.replyAll,
                                              .picker = &picker,
                                              .downloads = &downloads,
                                          },
                                          confirms);
    const std::optional<composer::ComposerResult> result = co_await std::move(showing);
    if (self && result && result->message)
        Q_EMIT _windowState->notice(*result->message);
}

void MailWorkspace::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    QWidget *top = window();
    if (top != this && top != _watchedWindow) {
        if (_watchedWindow)
            _watchedWindow->removeEventFilter(this);
        _watchedWindow = top;
        top->installEventFilter(this);
    }
}

// Closing the window while a composer is open runs the composer's close
// flow first, so nothing typed goes without a question; the window closes
// once no composer is left.
bool MailWorkspace::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _watchedWindow && event->type() == QEvent::Close) {
        bool open = false;
        for (composer::ComposerFrame *frame : _watchedWindow->findChildren<composer::ComposerFrame *>())
            open = open || frame->state().shown();
        if (open) {
            event->ignore();
            async::spawn([](QPointer<QWidget> top) -> QCoro::Task<void> {
                if (!top)
                    co_return;
                auto closing = composer::ComposerFrame::closeAll(top);
                const bool closed = co_await std::move(closing);
                if (closed && top)
                    top->close();
            }(_watchedWindow));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace veltrano
