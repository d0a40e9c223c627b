#include "ui/mail_workspace.h"

#include "mail/access/gateway_message_access.h"
#include "mail/access/unavailable_message_access.h"
#include "ui/qt_confirm_dialogs.h"
#include "ui/window/move_folder_dialog.h"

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
    _window = new ui::MailWindow(*_windowState, {}, *_launcher, _pictures, this);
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

} // namespace veltrano
