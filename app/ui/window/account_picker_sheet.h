#pragma once
// The account picker of the narrow layout: a modal sheet along the bottom
// of the window, at most 82 % of its height, titled "Choose account", with
// one row per account between thin dividers. A row shows the account's
// address on at most two lines, cut with an ellipsis; the shown account's
// row is bold, ticked and highlighted. A tap on a row closes the sheet with
// that account's id; closing it any other way gives nothing.
//
// Object names: "accountPickerSheet", "accountPickerTitle", rows
// "accountRow" (property "accountId", checked for the shown account) with
// "accountRowLabel" and "accountRowCheck", "accountRowDivider".

#include "ui/workspace/workspace_accounts.h"

#include <QCoroTask>
#include <QDialog>
#include <QPointer>

#include <optional>

namespace veltrano::ui {

class AccountPickerSheet : public QDialog {
    Q_OBJECT

public:
    static constexpr double kMaxHeightShare = 0.82;

    // `over` is a widget of the window the sheet lies along; the sheet has
    // no parent and may outlive it. `colors` are the window's.
    AccountPickerSheet(const QList<AccountChoice> &choices, QWidget *over, const QPalette &colors);

    const std::optional<QString> &chosen() const { return _chosen; }
    // Sets the sheet's place along the bottom of the window.
    void place();

private:
    QPointer<QWidget> _over;
    std::optional<QString> _chosen;
};

// `text` laid out at `width` on at most two lines, the second cut with an
// ellipsis when more would follow; the lines joined by a line break.
QString twoLineElided(const QString &text, const QFont &font, int width);

// Shows the sheet and gives the chosen id, or nothing.
QCoro::Task<std::optional<QString>> pickAccount(QList<AccountChoice> choices, QWidget *over, QPalette colors);

} // namespace veltrano::ui
