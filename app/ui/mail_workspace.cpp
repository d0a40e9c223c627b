#include "ui/mail_workspace.h"

#include "mail/access/gateway_message_access.h"
#include "mail/access/unavailable_message_access.h"
#include "core/async/spawn.h"
#include "diagnostics/diagnostic_log.h"
#include "mail/oauth/google_desktop_oauth_sign_in.h"
#include "ui/about/about_screen.h"
#include "ui/search/gateway_mail_searcher.h"
#include "ui/search/mail_search_screen.h"
#include "ui/setup/show_account_setup.h"
#include "ui/composer/gateway_composer_mail.h"
#include "ui/composer/show_composer.h"
#include "ui/qt_confirm_dialogs.h"
#include "ui/window/move_folder_dialog.h"

#include <QCloseEvent>
#include <QCoroSignal>
#include <QMessageBox>
#include <QPushButton>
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
    _state->setAccountSetup([this](std::optional<ClientAccount> existing) { return _showAccountSetup(std::move(existing)); });
    doors.addAccount = [this] { async::spawn(_state->addAccount()); };
    doors.manageAccount = [this] { async::spawn(_manageAccount()); };
    doors.about = [this] { _openAbout(); };
    if (std::dynamic_pointer_cast<GatewayMailAccess>(_state->gateway()))
        doors.onlineSearch = [this](QString query) { async::spawn(_searchMailbox(std::move(query))); };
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
                                          },
                                          confirms);
    const std::optional<composer::ComposerResult> result = co_await std::move(showing);
    if (self && result && result->message)
        Q_EMIT _windowState->notice(*result->message);
}

QCoro::Task<std::optional<ClientAccount>> MailWorkspace::_showAccountSetup(std::optional<ClientAccount> existing)
{
    const QPointer<MailWorkspace> self(this);
    // The gateway is lent for as long as the screen is open.
    const std::shared_ptr<MailAccess> gateway = _state->gateway();
    setup::AccountSetupInputs inputs{
        .gateway = *gateway,
        .existing = std::move(existing),
        .autoconfig = autoconfig::ProviderAutoconfig(),
        .launcher = _launcher.get(),
        .clock = *_inputs.clock,
        .windowNotice = [self](QString text) {
            if (self)
                Q_EMIT self->_windowState->notice(text);
        },
    };
    if (const std::shared_ptr<GoogleDesktopOAuthSignIn> google = _inputs.mail.googleSignIn)
        inputs.googleSignIn = [google](QString id, QString name, QString hint) {
            return google->signIn(std::move(id), std::move(name), std::move(hint));
        };
    auto showing = setup::showAccountSetup(this, std::move(inputs));
    co_return co_await std::move(showing);
}

// "Account settings": edit the selected account or remove it from this
// device.
QCoro::Task<void> MailWorkspace::_manageAccount()
{
    const std::optional<ClientAccount> account = _state->selectedAccount();
    if (!account)
        co_return;
    const QPointer<MailWorkspace> self(this);
    auto box = std::make_unique<QMessageBox>(this);
    box->setObjectName(QStringLiteral("accountDialog"));
    box->setWindowModality(Qt::WindowModal);
    box->setWindowTitle(account->email());
    box->setText(account->email());
    box->setInformativeText(QStringLiteral("Edit server settings, or remove this account from this device. Removing it "
                                           "clears saved offline mail copies, keeps mail on the server, and preserves "
                                           "local drafts and signatures."));
    box->setTextFormat(Qt::PlainText);
    box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    QPushButton *remove = box->addButton(QStringLiteral("Remove from device"), QMessageBox::DestructiveRole);
    QPushButton *edit = box->addButton(QStringLiteral("Edit account"), QMessageBox::AcceptRole);
    box->setDefaultButton(edit);
    box->open();
    auto finished = qCoro(box.get(), &QDialog::finished);
    co_await finished;
    if (!self)
        co_return;
    const QAbstractButton *clicked = box->clickedButton();
    if (clicked == edit) {
        auto editing = _state->addAccount(account);
        co_await std::move(editing);
    } else if (clicked == remove) {
        auto removing = _state->removeSelectedAccount();
        co_await std::move(removing);
    }
}

QCoro::Task<void> MailWorkspace::_searchMailbox(QString query)
{
    const std::optional<ClientAccount> account = _state->selectedAccount();
    auto access = std::dynamic_pointer_cast<GatewayMailAccess>(_state->gateway());
    if (!account || !access || _state->busy() || query.isEmpty()
        || _state->currentFolder() == QString::fromUtf16(WorkspaceState::kDraftsView))
        co_return;
    const QPointer<MailWorkspace> self(this);
    // The searcher lives in this frame until the page has closed.
    search::GatewayMailSearcher searcher(std::move(access));
    const QPointer<search::MailSearchScreen> page =
        new search::MailSearchScreen(searcher, *account, _state->currentFolder(), std::move(query));
    _window->pushPage(page);
    auto closing = qCoro(&page->state(), &search::MailSearchState::closed);
    const std::optional<std::optional<MailItem>> picked = co_await std::move(closing);
    if (!self)
        co_return;
    if (page && _window)
        _window->popPage();
    if (!picked || !*picked)
        co_return;
    const MailItem &item = **picked;
    const std::optional<ClientAccount> now = _state->selectedAccount();
    if (isVisible() && now && now->id() == account->id() && _state->currentFolder() == item.folder()) {
        auto opening = _windowState->openMessage(item);
        co_await std::move(opening);
    }
}

void MailWorkspace::_openAbout()
{
    ConfirmDialogs &confirms = _inputs.confirms ? *_inputs.confirms : *_ownConfirms;
    const QPointer<ui::MailWindow> window(_window);
    about::PageStack pages{
        .push = [window](QWidget *page) {
            if (window)
                window->pushPage(page);
        },
        .pop = [window] {
            if (window)
                window->popPage();
        },
    };
    _window->pushPage(new about::AboutScreen(
        about::AboutInputs{
            .assets = about::builtInAssets(),
            .exporter = AttachmentExporter::attachment(_files),
            .confirms = confirms,
            .launcher = _launcher.get(),
            .saveReport = [this]() { return DiagnosticLog::send(_files); },
        },
        pages));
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
