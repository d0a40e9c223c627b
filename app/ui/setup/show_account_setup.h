#pragma once
// The only way into the account setup screen: a dialog 600 logical pixels
// wide (windows from 700 logical pixels) or a page over the whole window,
// giving back the account to save, or nothing after "Cancel". While a check
// runs the screen refuses Escape and the window's close button.

#include "ui/setup/account_setup_state.h"

#include <QCoroTask>
#include <QDialog>

#include <memory>

namespace veltrano::setup {

class AccountSetupFrame : public QDialog {
    Q_OBJECT
public:
    static constexpr int kDialogWidth = 600;
    static constexpr qreal kDialogHeightShare = 0.88;
    static constexpr int kDialogFromWidth = 700;

    AccountSetupFrame(AccountSetupInputs inputs, bool asDialog, QWidget *parent);
    ~AccountSetupFrame() override;

    AccountSetupState &state() { return *_state; }
    const std::optional<ClientAccount> &result() const { return _result; }

    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    std::unique_ptr<AccountSetupState> _state;
    std::optional<ClientAccount> _result;
};

QCoro::Task<std::optional<ClientAccount>> showAccountSetup(QWidget *context, AccountSetupInputs inputs);

} // namespace veltrano::setup
