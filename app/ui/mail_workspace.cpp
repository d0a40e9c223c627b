#include "ui/mail_workspace.h"

#include <QGuiApplication>
#include <QLabel>
#include <QVBoxLayout>

namespace veltrano {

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
    auto *layout = new QVBoxLayout(this);
    auto *title = new QLabel(QStringLiteral("Veltrano"), this);
    title->setObjectName(QStringLiteral("workspaceTitle"));
    QFont font = title->font();
    font.setPointSizeF(font.pointSizeF() * 2);
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    title->setAlignment(Qt::AlignCenter);
    layout->addStretch();
    layout->addWidget(title);
    layout->addStretch();
}

// The state ends first (the window no longer shows the application), then
// the stores close with the inputs: the drafts database, then the settings
// store.
MailWorkspace::~MailWorkspace()
{
    _state->lifecycleChanged(AppLifecycleState::detached);
    _state->end();
    _state.reset();
}

} // namespace veltrano
