/*
 * Shows the account setup screen modally and hands its outcome to a coroutine. showAccountSetup
 * picks the dialog or full-window form from the window width. AccountSetupFrame wraps the screen
 * around an AccountSetupState it owns, and the state's closed signal stores the account and
 * finishes the dialog. Escape and the close button both go through the state's cancel, which may
 * refuse.
 */
#include "ui/setup/show_account_setup.h"

#include "ui/setup/account_setup_screen.h"

#include <QCloseEvent>
#include <QCoroSignal>
#include <QPointer>
#include <QVBoxLayout>

#include <cmath>

namespace veltrano::setup {

AccountSetupFrame::AccountSetupFrame(AccountSetupInputs inputs, bool asDialog, QWidget *parent)
    : QDialog(parent), _state(std::make_unique<AccountSetupState>(std::move(inputs)))
{
    setObjectName(QStringLiteral("accountSetupFrame"));
    setModal(true);
    setWindowTitle(_state->title());
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new AccountSetupScreen(*_state, this));
    QWidget *window = parent ? parent->window() : nullptr;
    if (asDialog) {
        // Example: a parent window 900 tall gives lround(792.0) = 792; with no window the height
        // is 600.
        const int height = window ? int(std::lround(window->height() * kDialogHeightShare)) : 600;
        resize(kDialogWidth, height);
    } else {
        setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
        if (window)
            setGeometry(window->geometry());
    }
    connect(_state.get(), &AccountSetupState::closed, this, [this](std::optional<ClientAccount> account) {
        _result = std::move(account);
        // A present account finishes as Accepted and none as Rejected; either way finished fires
        // and wakes showAccountSetup.
        done(_result ? QDialog::Accepted : QDialog::Rejected);
    });
}

AccountSetupFrame::~AccountSetupFrame() = default;

void AccountSetupFrame::reject()
{
    // Escape counts as "Cancel", which a running check refuses.
    _state->cancel();
}

void AccountSetupFrame::closeEvent(QCloseEvent *event)
{
    if (_state->shown() && !_state->cancel()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

QCoro::Task<std::optional<ClientAccount>> showAccountSetup(QWidget *context, AccountSetupInputs inputs)
{
    QWidget *window = context ? context->window() : nullptr;
    const bool asDialog = !window || window->width() >= AccountSetupFrame::kDialogFromWidth;
    const QPointer<AccountSetupFrame> frame = new AccountSetupFrame(std::move(inputs), asDialog, window);
    frame->open();
    auto finished = qCoro(frame.data(), &QDialog::finished);
    co_await finished;
    // The frame can be destroyed during the wait, for instance along with its parent window; the
    // QPointer then reads null and nothing is returned.
    if (!frame)
        co_return std::nullopt;
    std::optional<ClientAccount> result = frame->result();
    frame->deleteLater();
    co_return result;
}

} // namespace veltrano::setup
